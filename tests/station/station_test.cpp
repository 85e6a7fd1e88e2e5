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
#include <memory>
#include <mutex>

#include "links/stop_signal.h"
#include "station/jig_probe.h"
#include "support/programming/short_timings.h"
#include "support/station/recording_station.h"
#include "support/tool_runner.h"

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

TJig LanJig(const TDevsim& sim) {
  TJig jig{sim.Target(), BaseRequest()};
  jig.request.transport = TTransportKind::Lan;
  jig.request.lanHost = sim.Host();
  jig.request.lanPort = sim.Port();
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

// The lines below bring the next device on a second or two after the last
// one's run; their devices restart within 700 ms.
TStationOptions QuickOptions() {
  TStationOptions options;
  options.probeConnectMs = 300;
  options.probeAnswerMs = 300;
  options.restartWindowMs = 1000;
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
  TStation station({LanJig(lan), ComJig(link)}, QuickOptions(), events);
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
  TStation station({LanJig(sim)}, QuickOptions(), events);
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

// Devices that take 1.2 s, 3 s and 8 s to restart after their image, one on
// each of three jigs of a station with its own restart window: each one's
// port takes no connection all that time, and each device is programmed once.
TEST(StationTest, DevicesThatRestartForSecondsAreProgrammedOnce) {
  const int restarts[] = {1200, 3000, 8000};
  std::vector<std::unique_ptr<TDevsim>> sims;
  std::vector<TJig> jigs;
  for (const int ms : restarts) {
    sims.push_back(std::make_unique<TDevsim>(QStringList{
        "--line", "1", "--arrive", "0", "--restart-ms", QString::number(ms), "--leave-after",
        QString::number(ms + 3000), "--stay", QString::number(ms + 10000)}));
    ASSERT_TRUE(sims.back()->Started());
    jigs.push_back(LanJig(*sims.back()));
  }
  TRecordingStation events;
  TStationOptions options = QuickOptions();
  options.restartWindowMs = TStationOptions().restartWindowMs;
  TStation station(std::move(jigs), options, events);
  station.Start();
  for (int jig = 0; jig < 3; ++jig) {
    SCOPED_TRACE(restarts[jig]);
    EXPECT_EQ(sims[size_t(jig)]->WaitForExit(60000), 0);
    EXPECT_TRUE(events.WaitFor(jig, "gone"));
  }
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  for (int jig = 0; jig < 3; ++jig) {
    SCOPED_TRACE(restarts[jig]);
    EXPECT_EQ(Field(sims[size_t(jig)]->ResultLine(), "images"), 1);
    EXPECT_EQ(events.Events(jig), QStringList({"present", "run 1", "result 0", "gone"}));
    EXPECT_EQ(station.Counters(jig).seen, 1);
  }
}

// The window is the station's setting: with 3 s, devices that restart for
// 1.5 s are programmed once each, and the next device, put on 8.5 s after
// the last one's run (the jig gone after 3.5 s), is programmed as a new one.
TEST(StationTest, RestartWindowIsTheStationsSetting) {
  TDevsim sim({"--line", "2", "--arrive", "6000", "--restart-ms", "1500", "--leave-after", "2500",
               "--stay", "15000"});
  ASSERT_TRUE(sim.Started());
  TRecordingStation events;
  TStationOptions options = QuickOptions();
  options.restartWindowMs = 3000;
  TStation station({LanJig(sim)}, options, events);
  station.Start();
  ASSERT_EQ(sim.WaitForExit(90000), 0) << sim.Transcript().toStdString();
  ASSERT_TRUE(events.WaitFor(0, "gone", 2));
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 2);
  EXPECT_EQ(events.Events(0), QStringList({"present", "run 1", "result 0", "gone", "present",
                                           "run 1", "result 0", "gone"}));
}

// A device that stays long after its run and then misses one probe (its
// port takes no connection for 1.5 s) is still the device on the jig: every
// probe that finds it starts the absence anew, so the miss is far from the
// 5 s that make it gone, however long ago its run ended.
TEST(StationTest, AProbeThatFindsTheDeviceStartsItsAbsenceAnew) {
  TDevsim sim({"--line", "1", "--arrive", "0", "--restart-ms", "300", "--glitch-after", "40",
               "--glitch-ms", "1500", "--leave-after", "40000"});
  ASSERT_TRUE(sim.Started());
  TRecordingStation events;
  TStationOptions options = QuickOptions();
  options.probeIntervalMs = 200;
  options.goneAfterMs = 5000;
  options.restartWindowMs = 0;
  TStation station({LanJig(sim)}, options, events);
  station.Start();
  ASSERT_EQ(sim.WaitForExit(60000), 0);
  ASSERT_TRUE(events.WaitFor(0, "gone"));
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  const QString said = sim.ResultLine();
  ASSERT_TRUE(said.contains("GLITCH 1")) << "the miss came while the device stayed";
  EXPECT_LT(said.indexOf("GLITCH 1"), said.indexOf("LEAVE 1"));
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 1);
  EXPECT_EQ(events.Events(0), QStringList({"present", "run 1", "result 0", "gone"}));
}

// A device of another type: refused with its code, never programmed, and not
// asked again while it stays; the next device on the jig is.
TEST(StationTest, DeviceOfAnotherTypeIsRefusedUntilReseated) {
  TDevsim other({"--line", "1", "--arrive", "0", "--type", "GT", "--stay", "3000"});
  ASSERT_TRUE(other.Started());
  TRecordingStation events;
  TStation station({LanJig(other)}, QuickOptions(), events);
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
  TStation station({LanJig(sim)}, QuickOptions(), events);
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
  TStation station({LanJig(slow), LanJig(empty)}, QuickOptions(), events);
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
  TStation station({LanJig(sim)}, options, events);
  station.Start();
  ASSERT_TRUE(station.Wait(60000));
  EXPECT_EQ(station.Total().programmed, 2);
  EXPECT_EQ(events.Events(0).count("result 0"), 2);
}

// The count is the station's, not a jig's: one device on each of two jigs
// ends a station counting to 2, where neither jig alone reaches it.
TEST(StationTest, CountIsTheWholeStations) {
  TDevsim first({"--line", "1", "--arrive", "0", "--leave-after", "60000"});
  TDevsim second({"--line", "1", "--arrive", "0", "--leave-after", "60000"});
  ASSERT_TRUE(first.Started() && second.Started());
  TRecordingStation events;
  TStationOptions options = QuickOptions();
  options.count = 2;
  TStation station({LanJig(first), LanJig(second)}, options, events);
  station.Start();
  ASSERT_TRUE(station.Wait(60000)) << "two programmed in all end the station";
  EXPECT_EQ(station.Total().programmed, 2);
  EXPECT_EQ(station.Counters(0).programmed, 1);
  EXPECT_EQ(station.Counters(1).programmed, 1);
}

// Only the device's answer to the type query puts it on a jig: a serial port
// whose adapter stays on the jig and a serial device server in front of a LAN
// jig are there with no device behind them. A device in its bootloader
// answers nothing but its greeting, which no probe sends; it stays on the jig
// by its line alone once a run has left it there.
TEST(JigProbeTest, OnlyAnAnswerToTheTypeQueryShowsADevice) {
  QTemporaryDir dir;
  const QString link = dir.filePath("usb-Vardel_Jig-if00-port0");
  TDevsim application({"--keep-going"}, true);
  TDevsim bootloader({"--keep-going", "--in-bootloader"}, true);
  TDevsim lan({"--keep-going"});
  TDevsim server({"--line", "1", "--server", "--arrive", "600000"});
  ASSERT_TRUE(application.Started() && bootloader.Started() && lan.Started() && server.Started());
  const TProbeAsk arrival = TProbeAsk::Arrival, removal = TProbeAsk::Removal,
                  fromBootloader = TProbeAsk::RemovalFromBootloader;
  const struct {
    const char* what;
    TJig jig;
    TProbeAsk ask;
    bool present;
  } cases[] = {
      {"COM device in its application", ComJig(application.PtyPath()), arrival, true},
      {"COM device in its application, still there", ComJig(application.PtyPath()), removal, true},
      {"COM port whose device answers nothing", ComJig(bootloader.PtyPath()), arrival, false},
      {"COM port whose device answers nothing, still there", ComJig(bootloader.PtyPath()), removal,
       false},
      {"COM device a run left in its bootloader", ComJig(bootloader.PtyPath()), fromBootloader,
       true},
      {"COM port gone", ComJig(dir.filePath("missing")), fromBootloader, false},
      {"LAN device in its application", LanJig(lan), arrival, true},
      {"LAN device in its application, still there", LanJig(lan), removal, true},
      {"LAN device server with nothing behind it", LanJig(server), arrival, false},
      {"LAN device server with nothing behind it, still there", LanJig(server), removal, false},
      {"LAN device server, a run left its device in the bootloader", LanJig(server), fromBootloader,
       true},
  };
  // Long enough for any answer on a busy machine; a probe ends as soon as
  // the answer is in.
  const TProbeTimings timings{5000, 3000};
  TStopSignal stop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TProbeAnswer answer = ProbeJig(c.jig.request, c.ask, timings, stop);
    EXPECT_EQ(answer.present, c.present);
    EXPECT_TRUE(answer.problem.isEmpty()) << answer.problem.toStdString();
  }
}

// A device whose run failed after the boot switch waits in its bootloader,
// silent to the type query: it stays on its COM jig (not reported gone while
// the probes go on), and a retry programs it.
TEST(StationTest, DeviceLeftInItsBootloaderStaysAndIsRetried) {
  QTemporaryDir dir;
  const QString link = dir.filePath("usb-Vardel_Jig-if00-port0");
  TDevsim sim({"--line", "1", "--arrive", "0", "--refuse-every", "1", "--stay-in-bootloader",
               "--leave-after", "10000", "--link", link, "--verbose"},
              true);
  ASSERT_TRUE(sim.Started());
  TRecordingStation events;
  TStation station({ComJig(link)}, QuickOptions(), events);
  station.Start();
  ASSERT_TRUE(events.WaitFor(0, QString("result %1").arg(RunBlockRefused)));
  // Four probes after the failed session, each waiting for an answer that
  // does not come, outlast the time after which a silent jig counts as empty.
  const auto probesSinceFailure = [&] {
    const QString log = sim.TranscriptSoFar();
    const qsizetype failed = log.indexOf("session failed");
    return failed < 0 ? 0 : int(log.mid(failed).count(", bootloader"));
  };
  QElapsedTimer clock;
  clock.start();
  while (probesSinceFailure() < 4 && clock.elapsed() < 30000) QThread::msleep(20);
  ASSERT_GE(probesSinceFailure(), 4) << sim.TranscriptSoFar().toStdString();
  EXPECT_FALSE(events.Events(0).contains("gone")) << events.Events(0).join(", ").toStdString();
  EXPECT_EQ(station.State(0), TJigState::Failed);
  station.Retry(0);
  ASSERT_TRUE(events.WaitFor(0, "result 0")) << events.Events(0).join(", ").toStdString();
  ASSERT_EQ(sim.WaitForExit(60000), 0) << sim.Transcript().toStdString();
  ASSERT_TRUE(events.WaitFor(0, "gone"));
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  EXPECT_EQ(events.Events(0),
            QStringList({"present", "run 1", "result 9", "run 2", "result 0", "gone"}));
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 1);
}

// A LAN jig behind a serial device server: the server takes the connection
// while the jig is empty, and nothing answers there. No run goes to the empty
// jig; each device that arrives is programmed once, and its leaving is seen.
TEST(StationTest, LanJigBehindADeviceServerIsSeenEmpty) {
  // The next device comes well after the first is seen gone, however late
  // a loaded machine's probes run.
  TDevsim sim({"--line", "2", "--server", "--arrive", "5000", "--leave-after", "1500",
               "--restart-ms", "0", "--stay", "20000"});
  ASSERT_TRUE(sim.Started());
  TRecordingStation events;
  TStation station({LanJig(sim)}, QuickOptions(), events);
  station.Start();
  ASSERT_EQ(sim.WaitForExit(90000), 0) << sim.ResultLine().toStdString();
  ASSERT_TRUE(events.WaitFor(0, "gone", 2));
  station.Stop();
  ASSERT_TRUE(station.Wait(10000));
  EXPECT_EQ(events.Events(0), QStringList({"present", "run 1", "result 0", "gone", "present",
                                           "run 1", "result 0", "gone"}));
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 2);
  EXPECT_EQ(station.Counters(0).programmed, 2);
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
