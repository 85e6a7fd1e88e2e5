// The station loop against simulated lines of devices: each device programmed
// once as it arrives, a failed one only after it was re-seated or retried, a
// device that restarts after its run not taken for a new one, a device of
// another type refused and not asked again, a stop that ends everything at once.

#include "station/station.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <mutex>

#include "tools/tool_runner.h"

namespace {

const QByteArray DeviceType = "VQN1";

TExpectedType ExpectedType() {
  TExpectedType expected;
  for (int i = 0; i < 4; ++i) expected.code[size_t(i)] = quint8(DeviceType[i]);
  return expected;
}

TRunRequest BaseRequest() {
  TRunRequest request;
  request.image = std::make_shared<const QByteArray>(MakeImage(9000, DeviceType));
  request.expected = ExpectedType();
  return request;
}

TJig LanJig(int port) {
  TJig jig{QStringLiteral("127.0.0.1:%1").arg(port), BaseRequest()};
  jig.request.transport = TTransportKind::Lan;
  jig.request.lanHost = "127.0.0.1";
  jig.request.lanPort = port;
  jig.request.lanTimings = ShortLanTimings();
  return jig;
}

TJig ComJig(const QString& path) {
  TJig jig{path, BaseRequest()};
  jig.request.transport = TTransportKind::Com;
  jig.request.comName = path;
  jig.request.comDevicePath = path;
  TComTimings& timings = jig.request.comTimings;
  timings.serial.ReadIntervalMs = 500;
  timings.serial.ReadTotalConstantMs = 800;
  timings.serial.ReadTotalMultiplierMs = 0;
  timings.procedure.closeWaitMs = 200;
  timings.procedure.openWaitMs = 50;
  return jig;
}

// What the station reported, per jig, in order.
class TRecordingStation : public IStationObserver {
 public:
  void OnPresent(int jig) override { Add(jig, "present"); }
  void OnRunStarted(int jig, int attempt) override { Add(jig, QString("run %1").arg(attempt)); }
  void OnLine(int, const QString&) override {}
  void OnProgress(int, const TRunProgress&) override {}
  void OnResult(int jig, const TRunResult& result, double) override {
    Add(jig, QString("result %1").arg(result.code));
  }
  void OnGone(int jig) override { Add(jig, "gone"); }
  void OnCounters(int, const TJigCounters&, const TJigCounters&) override {}

  QStringList Events(int jig) {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_[jig];
  }
  // Waits up to 30 s for an event of the jig that matches.
  bool WaitFor(int jig, const QString& event, int times = 1) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
      if (Events(jig).count(event) >= times) return true;
      QThread::msleep(20);
    }
    return false;
  }

 private:
  void Add(int jig, const QString& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_[jig] << event;
  }
  std::mutex mutex_;
  std::map<int, QStringList> events_;
};

TStationOptions QuickOptions() {
  TStationOptions options;
  options.probeConnectMs = 300;
  options.probeAnswerMs = 300;
  return options;
}

int Field(const QString& line, const QString& name) {
  const QRegularExpressionMatch m = QRegularExpression(name + "=(\\d+)").match(line);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A line of devices, one of every two refusing its first block, through one
// LAN jig and one COM jig at once: every device programmed exactly once,
// each failed one only after it was put back.
TEST(StationTest, LinesOfDevicesOnLanAndComJigs) {
  QTemporaryDir dir;
  const QString link = dir.filePath("usb-Vardel_Jig-if00-port0");
  const QStringList line{"--line",   "4",    "--refuse-every", "2",
                         "--arrive", "1700", "--leave-after",  "300"};
  TDevsim lan(line);
  TDevsim com(QStringList(line) << "--link" << link, true);
  ASSERT_TRUE(lan.Started() && com.Started());
  TRecordingStation events;
  TStation station({LanJig(lan.Port()), ComJig(link)}, QuickOptions(), events);
  station.Start();
  ASSERT_EQ(lan.WaitForExit(120000), 0) << lan.Transcript().toStdString();
  ASSERT_EQ(com.WaitForExit(120000), 0) << com.Transcript().toStdString();
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  for (const TDevsim* sim : {&lan, &com}) {
    const QString result = sim->ResultLine().split('\n').last();
    EXPECT_EQ(Field(result, "images"), 4) << result.toStdString();
    EXPECT_EQ(Field(result, "seatings"), 6) << result.toStdString();
    EXPECT_EQ(Field(result, "failed"), 2) << result.toStdString();
    EXPECT_EQ(sim->ResultLine().count("IMAGE "), 4);
  }
  for (int jig = 0; jig < 2; ++jig) {
    SCOPED_TRACE(jig);
    const TJigCounters c = station.Counters(jig);
    EXPECT_EQ(c.seen, 6);
    EXPECT_EQ(c.programmed, 4);
    EXPECT_EQ(c.failed, 2);
    EXPECT_EQ(c.refused, 0);
    // The station cannot tell a device put back from a new one: each
    // arrival is a device seen, and a re-seated one programmed at once
    // passes at its first run.
    EXPECT_EQ(c.firstPass, 4);
    const QStringList e = events.Events(jig);
    EXPECT_EQ(e.count("present"), 6) << e.join(", ").toStdString();
    EXPECT_EQ(e.count("run 1"), 6);
    EXPECT_EQ(e.count("run 2"), 0);
    EXPECT_EQ(e.count("result 0"), 4);
    EXPECT_EQ(e.count("result 9"), 2);
  }
  EXPECT_EQ(station.Total().programmed, 8);
  EXPECT_DOUBLE_EQ(station.Total().Yield(), 8.0 / 12);
}

// After its image the device restarts: its port takes no connection for
// 700 ms (long enough that a probe meets the gap), then the same address
// answers again in the new firmware. It stays on the jig for three seconds
// more and is never programmed again.
TEST(StationTest, DeviceThatRestartsAfterItsRunIsNotProgrammedTwice) {
  TDevsim sim({"--line", "1", "--arrive", "0", "--restart-ms", "700", "--leave-after", "3000"});
  ASSERT_TRUE(sim.Started());
  TRecordingStation events;
  TStation station({LanJig(sim.Port())}, QuickOptions(), events);
  station.Start();
  ASSERT_EQ(sim.WaitForExit(60000), 0);
  ASSERT_TRUE(events.WaitFor(0, "gone"));
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 1);
  EXPECT_EQ(events.Events(0), QStringList({"present", "run 1", "result 0", "gone"}));
  EXPECT_EQ(station.Counters(0).programmed, 1);
  EXPECT_EQ(station.Counters(0).seen, 1);
}

// A device of another type: refused with its code, never programmed, and not
// asked again while it stays; the next device on the jig is.
TEST(StationTest, DeviceOfAnotherTypeIsRefusedUntilReseated) {
  TDevsim other({"--line", "1", "--arrive", "0", "--type", "GT", "--stay", "3000"});
  ASSERT_TRUE(other.Started());
  TRecordingStation events;
  TStation station({LanJig(other.Port())}, QuickOptions(), events);
  station.Start();
  EXPECT_EQ(other.WaitForExit(60000), 1);
  ASSERT_TRUE(events.WaitFor(0, "gone"));
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  EXPECT_EQ(
      events.Events(0),
      QStringList({"present", "run 1", QString("result %1").arg(RunTwoByteTypeRejected), "gone"}));
  EXPECT_EQ(station.Counters(0).refused, 1);
  EXPECT_EQ(station.Counters(0).programmed, 0);
  EXPECT_EQ(Field(other.ResultLine(), "images"), 0);
}

// The operator's retry runs a failed device again at once, without taking it
// off; a retry asked for a device that was programmed does nothing.
TEST(StationTest, RetryRunsAFailedDeviceAgain) {
  TDevsim sim({"--line", "1", "--arrive", "0", "--refuse-every", "1", "--leave-after", "4000"});
  ASSERT_TRUE(sim.Started());
  TRecordingStation events;
  TStation station({LanJig(sim.Port())}, QuickOptions(), events);
  station.Start();
  ASSERT_TRUE(events.WaitFor(0, QString("result %1").arg(RunBlockRefused)));
  EXPECT_EQ(station.State(0), TJigState::Failed);
  station.Retry(0);
  ASSERT_TRUE(events.WaitFor(0, "result 0"));
  EXPECT_EQ(station.State(0), TJigState::Done);
  station.Retry(0);
  ASSERT_EQ(sim.WaitForExit(60000), 0);
  ASSERT_TRUE(events.WaitFor(0, "gone"));
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  EXPECT_EQ(events.Events(0),
            QStringList({"present", "run 1", "result 9", "run 2", "result 0", "gone"}));
  const TJigCounters c = station.Counters(0);
  EXPECT_EQ(c.seen, 1);
  EXPECT_EQ(c.failed, 1);
  EXPECT_EQ(c.programmed, 1);
  EXPECT_EQ(c.firstPass, 0);
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 1);
}

// A stop during a run on one jig while the other waits: the run ends stopped
// (#50), the waiting jig at once, and the station within a second.
TEST(StationTest, StopEndsTheRunUnderWayAndTheWaitingJigAtOnce) {
  TDevsim slow({"--line", "1", "--arrive", "0", "--block-write-ms", "400", "--stay", "20000"});
  TDevsim empty({"--line", "1", "--arrive", "60000"});
  ASSERT_TRUE(slow.Started() && empty.Started());
  TRecordingStation events;
  TStation station({LanJig(slow.Port()), LanJig(empty.Port())}, QuickOptions(), events);
  station.Start();
  ASSERT_TRUE(events.WaitFor(0, "run 1"));
  QThread::msleep(300);
  QElapsedTimer clock;
  clock.start();
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(events.Events(0).last(), QString("result %1").arg(RunStoppedByUser));
  EXPECT_TRUE(events.Events(1).isEmpty());
  EXPECT_EQ(station.State(0), TJigState::Stopped);
  EXPECT_EQ(station.State(1), TJigState::Stopped);
}

// With a count the station ends by itself once that many were programmed.
TEST(StationTest, CountEndsTheStation) {
  TDevsim sim({"--line", "3", "--arrive", "1700", "--leave-after", "200"});
  ASSERT_TRUE(sim.Started());
  TRecordingStation events;
  TStationOptions options = QuickOptions();
  options.count = 2;
  TStation station({LanJig(sim.Port())}, options, events);
  station.Start();
  ASSERT_TRUE(station.Wait(60000));
  EXPECT_EQ(station.Total().programmed, 2);
  EXPECT_EQ(events.Events(0).count("result 0"), 2);
}

TEST(StationTest, CountersAndStatesOfResults) {
  struct {
    TRunOutcome outcome;
    int code;
    TJigState state;
  } const cases[] = {
      {TRunOutcome::Succeeded, RunSucceeded, TJigState::Done},
      {TRunOutcome::Failed, RunFourByteTypeRejected, TJigState::Refused},
      {TRunOutcome::Failed, RunTwoByteTypeRejected, TJigState::Refused},
      {TRunOutcome::Failed, RunBlockRefused, TJigState::Failed},
      {TRunOutcome::Failed, RunStoppedByUser, TJigState::Stopped},
      {TRunOutcome::NoEchoReply, RunNoEchoReply, TJigState::Failed},
      {TRunOutcome::NotStarted, RunNotStarted, TJigState::NotStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TRunResult result;
    result.outcome = c.outcome;
    result.code = c.code;
    EXPECT_EQ(StateAfter(result), c.state);
  }
  TJigCounters none;
  EXPECT_EQ(none.Yield(), 0.0);
}

}  // namespace
