#include "app/main_window/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "app/main_window/f_root.h"

namespace {

// A signal handler may do next to nothing: it only wakes the event loop,
// which then closes the window on the user-interface thread. It interrupts
// whatever code was running, so it keeps that code's errno, and it must never
// block: when nobody has read the earlier wake-ups yet, one more is not
// needed and the write simply fails.
int wakePair[2] = {-1, -1};

void OnTermination(int) {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakePair[1], &byte, 1);
  errno = savedErrno;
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

bool TerminationPending() {
  if (wakePair[0] < 0) return false;
  pollfd wake{wakePair[0], POLLIN, 0};
  return ::poll(&wake, 1, 0) > 0 && (wake.revents & POLLIN) != 0;
}

void CloseMainWindowOnTermination() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakePair) != 0) return;
  ::fcntl(wakePair[1], F_SETFL, ::fcntl(wakePair[1], F_GETFL) | O_NONBLOCK);
  auto* notifier = new QSocketNotifier(wakePair[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, &CloseMainWindow);
  struct sigaction action = {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
