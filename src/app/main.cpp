// Program entry of the firmware loader.
#include "app/command_line.h"
#include "app/desktop_identity.h"
#include "app/error_report.h"
#include "app/f_root.h"
#include "app/f_root_look.h"
#include "app/platform_services.h"
#include "app/termination.h"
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
  return EndWithoutTearDown(RunProgram([&services] { return std::make_unique<TFRoot>(services); },
                                       SystemMessageBoxes()));
}
