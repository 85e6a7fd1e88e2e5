// Runs and fleets where the process gets in the way: a stop that comes before
// the run's first frame, a run whose thread cannot be had, and how many runs
// at once the process's limits leave room for.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "com_pty.h"
#include "english_messages.h"
#include "programming/fleet_run.h"
#include "programming/run_engine.h"
#include "programming/run_limits.h"
#include "run_observer.h"
#include "support/loopback_peer.h"
#include "support/run_texts.h"

namespace {

TRunRequest Request(TTransportKind transport, const QString& where, std::atomic<int>* echoes) {
  TRunRequest request;
  request.transport = transport;
  request.image = std::make_shared<const QByteArray>(5000, 'x');
  std::memcpy(request.expected.code.data(), "VQN1", 4);
  request.lanHost = "127.0.0.1";
  request.lanPort = where.toInt();
  request.lanTimings.connectTimeoutMs = 1000;
  request.lanTimings.echoRequest = [echoes](const QString&, int) {
    ++*echoes;
    return true;
  };
  request.comName = "COM3";
  request.comDevicePath = where;
  request.comTimings.procedure = {10, 10};
  return request;
}

class RunFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { UseEnglishMessages(); }
  void TearDown() override {
    FailRunThreadStartsForTests(0);
    ResetMessageCatalogue();
  }
};

// A stop asked for before the run began (a signal during the file check):
// the run ends as a stopped run without the echo request, the connection or
// a byte on the serial line.
TEST_F(RunFaultsTest, StopBeforeTheRunBeganSendsNothing) {
  for (const TTransportKind transport : {TTransportKind::Lan, TTransportKind::Com}) {
    const bool lan = transport == TTransportKind::Lan;
    SCOPED_TRACE(lan ? "LAN" : "COM");
    LoopbackPeer peer({[](PeerConnection&) {}});
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    std::atomic<int> echoes{0};
    TRunRequest request =
        Request(transport, lan ? QString::number(peer.Port()) : pty.SlavePath(), &echoes);
    std::atomic<int> asked{0};
    request.stopWanted = [&asked] {
      ++asked;
      return true;
    };
    TRecordingObserver observer;
    const auto run = TProgrammingRun::Start(request, observer);
    ASSERT_TRUE(run->Wait(10000));
    EXPECT_EQ(observer.Lines(), StoppedTail);
    EXPECT_TRUE(run->Result().Stopped());
    EXPECT_EQ(run->Result().outcome, TRunOutcome::Failed);
    EXPECT_GE(asked.load(), 1);
    EXPECT_EQ(echoes.load(), 0) << "no echo request";
    EXPECT_EQ(pty.Received(100).size(), 0) << "nothing on the line";
    EXPECT_EQ(peer.Accepted(), 0) << "no connection";
  }
}

// The system refuses the run's thread: the run has ended "could not begin"
// with the system's words by the time Start returns, OnFinished came once,
// every wait returns and the run can be stopped and destroyed.
TEST_F(RunFaultsTest, ARunWhoseThreadCannotStartHasEndedAtOnce) {
  FailRunThreadStartsForTests(EAGAIN);
  std::atomic<int> echoes{0};
  TRecordingObserver observer;
  QElapsedTimer clock;
  clock.start();
  const auto run = TProgrammingRun::Start(Request(TTransportKind::Lan, "1", &echoes), observer);
  EXPECT_TRUE(run->Finished());
  EXPECT_TRUE(run->Wait(0));
  EXPECT_TRUE(run->Wait(-1));
  run->Stop();
  const TRunResult result = run->Result();
  EXPECT_EQ(result.outcome, TRunOutcome::NotStarted);
  EXPECT_EQ(result.code, RunNotStarted);
  EXPECT_EQ(result.stage, TRunStage::EchoRequest);
  EXPECT_EQ(result.cause, "Cannot start a thread for the run: Resource temporarily unavailable");
  EXPECT_EQ(observer.Results().size(), 1u);
  EXPECT_TRUE(observer.Lines().isEmpty());
  EXPECT_EQ(echoes.load(), 0);
  EXPECT_LT(clock.elapsed(), 5000);
}

class TQuietFleet : public IFleetObserver {
 public:
  void OnAttemptStarted(int, int) override {}
  void OnLine(int, const QString&) override {}
  void OnProgressDot(int) override {}
  void OnProgress(int, const TRunProgress&) override {}
  void OnAttemptFinished(int, const TAttempt&, bool retrying) override { retried += retrying; }
  int retried = 0;
};

// Without threads for the runs every target ends "could not begin" with the
// cause, after its retries, and the fleet returns; a fleet stopped before it
// began starts no target at all.
TEST_F(RunFaultsTest, FleetsWithoutThreadsOrStoppedBeforeTheyBegan) {
  std::atomic<int> echoes{0};
  std::vector<TFleetTarget> targets;
  for (int i = 0; i < 3; ++i)
    targets.push_back({QString::number(i), Request(TTransportKind::Lan, "1", &echoes)});
  {
    FailRunThreadStartsForTests(EAGAIN);
    TQuietFleet observer;
    TFleet fleet(targets, TFleetOptions{2, 1, 1}, observer);
    const auto outcomes = fleet.Run();
    ASSERT_EQ(outcomes.size(), 3u);
    for (const TTargetOutcome& outcome : outcomes) {
      EXPECT_TRUE(outcome.started);
      EXPECT_EQ(outcome.last.result.code, RunNotStarted);
      EXPECT_EQ(outcome.last.number, 2);
      EXPECT_TRUE(outcome.last.result.cause.startsWith("Cannot start a thread for the run"));
    }
    EXPECT_EQ(observer.retried, 3);
    FailRunThreadStartsForTests(0);
  }
  {
    TQuietFleet observer;
    TFleet fleet(targets, TFleetOptions{}, observer);
    const auto outcomes = fleet.Run([] { return true; });
    for (const TTargetOutcome& outcome : outcomes) {
      EXPECT_FALSE(outcome.started);
      EXPECT_TRUE(outcome.last.result.Stopped());
    }
  }
  EXPECT_EQ(echoes.load(), 0);
}

TEST(RunLimitsTest, RunsTheLimitsLeave) {
  struct Case {
    const char* name;
    TProcessLimits limits;
    int runs;
  } const cases[] = {
      {"no limits", {}, INT_MAX},
      {"descriptors",
       {1024, 10, Unlimited, 0},
       (1024 - 10 - ReservedDescriptors) / DescriptorsPerRun},
      {"threads", {Unlimited, 5, 500, 100}, (500 - 100 - ReservedThreads) / ThreadsPerRun},
      {"the tighter one", {1024, 10, 100, 20}, (100 - 20 - ReservedThreads) / ThreadsPerRun},
      {"nothing left still leaves one", {64, 60, 1, 300}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunsTheLimitsLeave(c.limits), c.runs);
  }
}

TEST(RunLimitsTest, JobsWithinLimits) {
  struct Case {
    int asked, targets, room, jobs;
    bool lowered;
  } const cases[] = {
      {0, 1000, 118, 118, false},   // the default gives way silently
      {0, 20, 118, 20, false},      // one run a target
      {500, 1000, 118, 118, true},  // an explicit number above the room
      {500, 20, 118, 20, false},    // more than the targets needs no room
      {4, 1000, 118, 4, false},
      {0, 5, 0, 1, false},  // no room at all: one, whose runs then cannot begin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << " " << c.targets << " " << c.room);
    const TJobsChoice choice = JobsWithinLimits(c.asked, c.targets, c.room);
    EXPECT_EQ(choice.jobs, c.jobs);
    EXPECT_EQ(choice.lowered, c.lowered);
  }
}

// The process's own figures: the soft descriptor limit as getrlimit gives
// it, and the descriptors open now among them.
TEST(RunLimitsTest, CurrentLimitsAndRaisingTheSoftOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const TProcessLimits limits = CurrentProcessLimits();
  EXPECT_EQ(limits.descriptors, (long long)lowered.rlim_cur);
  EXPECT_GE(limits.openDescriptors, 3);
  EXPECT_TRUE(RaiseDescriptorLimit());
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
