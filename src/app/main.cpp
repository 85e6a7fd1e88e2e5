// Program entry of the firmware loader.
#include "app/error_report.h"
#include "app/f_root.h"
#include "app/platform_services.h"
#include "app/termination.h"

int main(int argc, char** argv) {
  TVardelApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Telmar"));
  QApplication::setApplicationName(QStringLiteral("Vardel"));
  QApplication::setQuitOnLastWindowClosed(true);
  CloseMainWindowOnTermination();
  return RunProgram([] { return std::make_unique<TFRoot>(); }, SystemMessageBoxes());
}
