#pragma once
// Signals a child process the test started; the test fails when there is no
// child to signal (its id not above 0: see signal_child.h) or kill() failed.
// Returns whether it was sent, for ASSERT_TRUE where the test cannot go on.

#include <gtest/gtest.h>

#include "support/signal_child.h"

inline bool SignalChild(qint64 pid, int number) {
  std::string why;
  if (SignalChildProcess(pid, number, &why)) return true;
  ADD_FAILURE() << why;
  return false;
}
