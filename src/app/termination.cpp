#include "app/termination.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "app/f_root.h"

namespace {

// A signal handler may do next to nothing: it only wakes the event loop,
// which then closes the window on the user-interface thread.
int wakePair[2] = {-1, -1};

void OnTermination(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakePair[1], &byte, 1);
}

void CloseMainWindow() {
  char byte;
  [[maybe_unused]] const ssize_t got = ::read(wakePair[0], &byte, 1);
  // A programming run is stopped without a question; the window closes at
  // its end.
  if (FRoot)
    FRoot->EndProgram();
  else
    QApplication::quit();
}

}  // namespace

void CloseMainWindowOnTermination() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakePair) != 0) return;
  auto* notifier = new QSocketNotifier(wakePair[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, &CloseMainWindow);
  struct sigaction action = {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
