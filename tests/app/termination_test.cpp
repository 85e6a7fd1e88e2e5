// The handler of the termination signals interrupts whatever code is running:
// it must keep that code's errno and must never block, even when nobody reads
// its wake-ups (the window is busy, or the signals come faster than the event
// loop runs).

#include "app/main_window/termination.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// In a child process of its own: the handlers stay installed for the rest of
// the process, and a handler that blocks would hang it. A blocked child is
// ended by its alarm, which each hundred signals set anew: a busy machine may
// make the whole loop slow, but only a blocked handler stops it for 30 s.
TEST(TerminationSignalTest, ManySignalsNobodyReadsKeepErrnoAndNeverBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CloseMainWindowOnTermination();
        bool errnoKept = true;
        for (int i = 0; i < 20000; ++i) {
          if (i % 100 == 0) ::alarm(30);
          errno = EDOM;
          ::raise(i % 2 ? SIGHUP : SIGTERM);
          errnoKept = errnoKept && errno == EDOM;
        }
        std::_Exit(errnoKept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
