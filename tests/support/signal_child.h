#pragma once
// Signals a child process that a test or benchmark started, only when its
// process id is above 0. kill() takes 0 for "every process of my group" (ctest
// and every test running beside this one) and -1 for "every process I may
// signal", and QProcess reports 0 once its child has ended; so an id that is
// not a child's is refused here instead of signalling those.
// Without a test framework, for the benchmarks; tests use child_signal.h,
// which fails the test on a refusal.

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>

#include <QtGlobal>
#include <string>

// True once `number` was sent to `pid`; otherwise false and, in `why`, why not.
inline bool SignalChildProcess(qint64 pid, int number, std::string* why = nullptr) {
  if (pid <= 0) {
    if (why) *why = "no child to signal: its process id is " + std::to_string(pid);
    return false;
  }
  if (::kill(pid_t(pid), number) != 0) {
    if (why)
      *why =
          "kill(" + std::to_string(pid) + ", " + std::to_string(number) + "): " + ::strerror(errno);
    return false;
  }
  return true;
}
