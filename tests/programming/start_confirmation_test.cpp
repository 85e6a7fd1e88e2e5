// After a run that succeeded, the wait for the device to start its new
// firmware: the simulator restarts after its image (or never comes back, or
// comes back as another type), over TCP and on a pseudo-terminal. The run's
// own lines and result stay as they are; the confirmation comes after them.

#include "programming/start_confirmation.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstring>

#include "english_messages.h"
#include "run_observer.h"
#include "support/images.h"
#include "support/programming/short_timings.h"
#include "support/run_texts.h"
#include "support/tool_runner.h"

namespace {

TExpectedType Expect(const QByteArray& code) {
  TExpectedType expected;
  std::memcpy(expected.code.data(), code.constData(), size_t(code.size()));
  expected.shortForm = code.size() == 2;
  return expected;
}

// A device on loopback TCP or a pseudo-terminal (reached through a by-id
// style link, which follows it across its restart), and the run for it.
struct TBootingDevice {
  TBootingDevice(const QStringList& args, bool com)
      : link(dir.filePath("usb-Jig-if00-port0")),
        sim(com ? QStringList(args) << "--link" << link : args, com) {
    request.image = std::make_shared<const QByteArray>(PatternImage(9000));
    request.expected = Expect("VQN1");
    if (com) {
      request.transport = TTransportKind::Com;
      request.comName = "COM3";
      request.comDevicePath = link;
      request.comTimings = ShortComTimings();
    } else {
      request.lanHost = sim.Host();
      request.lanPort = sim.Port();
      request.lanTimings = ShortLanTimings();
    }
    request.confirmTimings.pollMs = 100;
  }
  QTemporaryDir dir;
  QString link;
  TDevsim sim;
  TRunRequest request;
};

class StartConfirmationTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseEnglishMessages(); }
  void TearDown() override { ResetMessageCatalogue(); }
  bool Com() const { return GetParam(); }
};

struct TVerdictCase {
  const char* name;
  QStringList sim;
  TConfirmation expected;
};

TEST_P(StartConfirmationTest, DeviceThatStartsIsConfirmedOneThatDoesNotIsNot) {
  const TVerdictCase cases[] = {
      {"starts its new firmware", {"--boot-ms", "600"}, TConfirmation::Confirmed},
      {"never comes back", {"--boot-ms", "600", "--no-boot"}, TConfirmation::Unconfirmed},
      {"comes back with another type",
       {"--boot-ms", "600", "--boot-type", "VQN2"},
       TConfirmation::Unconfirmed},
      {"comes back with a 2-byte type",
       {"--boot-ms", "0", "--boot-type", "VQ"},
       TConfirmation::Unconfirmed},
  };
  for (const TVerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBootingDevice device(c.sim, Com());
    ASSERT_TRUE(device.sim.Started());
    device.request.confirmSeconds = 3;
    TRecordingObserver observer;
    QElapsedTimer clock;
    clock.start();
    const auto run = TProgrammingRun::Start(device.request, observer);
    ASSERT_TRUE(run->Wait(60000));
    const TRunResult result = run->Result();
    // The run itself is what it always was.
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.stage, TRunStage::Done);
    EXPECT_TRUE(observer.Lines().join('\n').endsWith(SuccessTail().join('\n')))
        << observer.Lines().join('\n').toStdString();
    // The wait came after its end lines, and the result after the wait.
    const QStringList events = observer.Events();
    ASSERT_EQ(events.count("confirming"), 1);
    EXPECT_EQ(events.indexOf("confirming"), events.size() - 2);
    EXPECT_EQ(events.last(), "finished");
    EXPECT_EQ(result.confirmation, c.expected);
    if (c.expected == TConfirmation::Confirmed) {
      // Off the line for 0.6 s: seen after that, well before the limit.
      EXPECT_GE(result.confirmSeconds, 0.5);
      EXPECT_LT(result.confirmSeconds, 3.0);
      EXPECT_EQ(device.sim.WaitForExit(), 0) << device.sim.Transcript().toStdString();
      EXPECT_TRUE(device.sim.ResultLine().startsWith("RESULT ok"));
      // The look asked for the type and nothing more.
      const QString afterBoot =
          device.sim.Transcript().section("new firmware started", 1).section('\n', 1);
      EXPECT_EQ(afterBoot.count("<- ChAnGe"), 1) << afterBoot.toStdString();
      EXPECT_FALSE(afterBoot.contains("<- StArT"));
    } else {
      // The whole wait was given.
      EXPECT_GE(clock.elapsed(), 3000);
      EXPECT_EQ(result.confirmSeconds, 0);
    }
  }
}

// Without a wait asked for, nothing follows the run: no look at the device,
// which ends with its image as it always has.
TEST_P(StartConfirmationTest, RunThatAsksNothingEndsWithItsEndLines) {
  TBootingDevice device({}, Com());
  ASSERT_TRUE(device.sim.Started());
  TRecordingObserver observer;
  const auto run = TProgrammingRun::Start(device.request, observer);
  ASSERT_TRUE(run->Wait(60000));
  EXPECT_TRUE(run->Result().Succeeded());
  EXPECT_EQ(run->Result().confirmation, TConfirmation::NotAsked);
  EXPECT_FALSE(observer.Events().contains("confirming"));
  EXPECT_EQ(device.sim.WaitForExit(), 0);
  EXPECT_EQ(device.sim.Transcript().count("<- ChAnGe"), 1);
}

// A stop during the wait ends it at once: the run stays succeeded, the device
// unconfirmed, and nothing more is sent.
TEST_P(StartConfirmationTest, StopDuringTheWaitEndsItUnconfirmed) {
  TBootingDevice device({"--boot-ms", "60000", "--keep-going"}, Com());
  ASSERT_TRUE(device.sim.Started());
  device.request.confirmSeconds = 300;
  TRecordingObserver observer;
  const auto run = TProgrammingRun::Start(device.request, observer);
  ASSERT_TRUE(observer.WaitForConfirming(60000));
  run->Stop();
  ASSERT_TRUE(run->Wait(30000));
  const TRunResult result = run->Result();
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.confirmation, TConfirmation::Unconfirmed);
  EXPECT_FALSE(observer.Lines().contains(StoppedTail.first()));
  EXPECT_TRUE(observer.Lines().join('\n').endsWith(SuccessTail().join('\n')));
}

INSTANTIATE_TEST_SUITE_P(LanAndCom, StartConfirmationTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Com" : "Lan"; });

}  // namespace
