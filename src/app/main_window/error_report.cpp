#include "app/main_window/error_report.h"

#include "app/main_window/f_root.h"
#include "app/shared/platform_services.h"
#include "common/errors.h"
#include "lang/ulngstrings.h"

const QString ApplicationTitle = QStringLiteral("Telmar Vardel");

void ReportException(const std::exception_ptr& error, IMessageBoxPresenter& boxes) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = ErrorText(e);
  } catch (...) {
    // An error of unknown kind is shown with an empty message.
  }
  ReportErrorText(text, boxes);
}

void ReportErrorText(const QString& text, IMessageBoxPresenter& boxes) {
  try {
    boxes.Show(QMessageBox::Critical, ApplicationTitle, text);
  } catch (...) {
    // Nothing more can be done for an error raised while reporting an error.
  }
}

TVardelApplication::TVardelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVardelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception(), SystemMessageBoxes());
  }
  return false;
}

int RunProgram(const std::function<std::unique_ptr<TFRoot>()>& createMainWindow,
               IMessageBoxPresenter& boxes) {
  try {
    std::unique_ptr<TFRoot> window = createMainWindow();
    window->show();
    QApplication::exec();
  } catch (...) {
    ReportException(std::current_exception(), boxes);
  }
  return 0;
}
