// Program entry of the firmware loader.
#include "app/main_window/command_line.h"
#include "app/main_window/desktop_identity.h"
#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "app/main_window/f_root_look.h"
#include "app/main_window/termination.h"
#include "app/shared/platform_services.h"
#include "common/process_privileges.h"
#include "journal/journal.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = ShedStartPrivileges("vardel")) return *status;
  if (const std::optional<int> status = AnswerInformationOptions(argc, argv, VARDEL_VERSION))
    return *status;
  TVardelApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Telmar"));
  QApplication::setApplicationName(QStringLiteral("Vardel"));
  QApplication::setQuitOnLastWindowClosed(true);
  MakeKnownToTheDesktopOnceShown();
  // Before anything shows: a box from a failed start looks like the rest.
  InstallLook();
  CloseMainWindowOnTermination();
  TFRootServices services;
  if (const std::optional<int> status = TakeFileArgument(app.arguments(), services.startFile))
    return *status;
  return EndWithoutTearDown(
      RunProgram([&services] { return std::make_unique<TFRoot>(services); }, SystemMessageBoxes()));
}
