#pragma once
// The last resort for errors that leave an event handler: the standard error
// box, after which the program goes on.

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>

class IMessageBoxPresenter;
class TFRoot;

// Shows the error held by `error` in the standard error box: the error icon,
// the application title as caption, the error's text (empty for an error of
// unknown kind).
void ReportException(const std::exception_ptr& error, IMessageBoxPresenter& boxes);

// The same box for an error known only by its text.
void ReportErrorText(const QString& text, IMessageBoxPresenter& boxes);

// Wraps a handler so that nothing it throws crosses Qt's event dispatch.
template <class F>
std::function<void()> Guarded(IMessageBoxPresenter& boxes, F handler) {
  return [presenter = &boxes, handler]() {
    try {
      handler();
    } catch (...) {
      ReportException(std::current_exception(), *presenter);
    }
  };
}

// The application object: catches whatever still leaves an event handler.
class TVardelApplication : public QApplication {
 public:
  TVardelApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The program entry after the application object exists: creates the main
// window, runs the message loop until it closes, and reports an error that
// escapes start-up in the standard error box. Always returns 0.
int RunProgram(const std::function<std::unique_ptr<TFRoot>()>& createMainWindow,
               IMessageBoxPresenter& boxes);

// "Telmar Vardel"
extern const QString ApplicationTitle;
