// Which failed runs a fleet tries again: a whole new run helps a device that
// was busy, silent or cut off, never one of another type or a stopped run.

#include "programming/fleet_run.h"

#include <gtest/gtest.h>

namespace {

TEST(FleetRunTest, OnlyRunsThatAnotherAttemptMayMendAreRetried) {
  struct {
    TRunOutcome Outcome;
    int Code;
    bool Retried;
  } const cases[] = {
      {TRunOutcome::Succeeded, RunSucceeded, false},
      {TRunOutcome::Failed, RunStoppedByUser, false},
      {TRunOutcome::Failed, RunFourByteTypeRejected, false},
      {TRunOutcome::Failed, RunTwoByteTypeRejected, false},
      {TRunOutcome::Failed, RunConnectFailed, true},
      {TRunOutcome::Failed, RunTypeQueryNotWritten, true},
      {TRunOutcome::Failed, RunFourByteTypeNoData, true},
      {TRunOutcome::Failed, RunBootSwitchRefused, true},
      {TRunOutcome::Failed, RunBlockRefused, true},
      {TRunOutcome::Failed, RunGreetingRefused, true},
      {TRunOutcome::Failed, RunPlatformError, true},
      {TRunOutcome::NoEchoReply, RunNoEchoReply, true},
      {TRunOutcome::NotStarted, RunNotStarted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TRunResult result;
    result.outcome = c.Outcome;
    result.code = c.Code;
    EXPECT_EQ(WorthRetrying(result), c.Retried);
  }
}

}  // namespace
