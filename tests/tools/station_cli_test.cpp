// vardel-cli station against simulated production lines with the real waits:
// every device programmed exactly once as it arrives, a failed one only after
// it was put back, a device that restarts after its run or is of another type
// not taken again, the counters and the journal in step with the simulator,
// and Ctrl+C that stops a run under way and ends the station at once.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <vector>

#include "support/child_signal.h"
#include "support/tool_runner.h"

namespace {

QString Lan(const TDevsim& sim) { return sim.Target(); }

int Field(const QString& text, const QString& name) {
  const QRegularExpressionMatch m = QRegularExpression(name + "=(\\d+)").match(text);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// vardel-cli station in the background with a journal and settings of its
// own; its stdout is read as it comes.
class TStationCall {
 public:
  // `home` holds the journal and the settings when given (two calls that
  // share a journal), else a folder of the call's own.
  explicit TStationCall(const QStringList& args, const QString& home = QString()) {
    const QString root = home.isEmpty() ? dir_.path() : home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("VARDEL_STATION", "line-1");
    env.remove("VARDEL_JOURNAL");
    env_ = env;
    image_ = WriteFile(dir_, "fw.bin", MakeImage(5000, "VQN1"));
    process_.setProcessEnvironment(env);
    process_.start(ToolPath("vardel-cli"),
                   QStringList{"station", "--lang", "EN"} << args << image_);
  }
  ~TStationCall() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  // Waits up to `ms` for stdout to hold `text`.
  bool WaitForOutput(const QString& text, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!out_.contains(text.toUtf8()) && clock.elapsed() < ms)
      if (process_.waitForReadyRead(200)) out_ += process_.readAllStandardOutput();
    return out_.contains(text.toUtf8());
  }
  // Takes what came on stdout within ms, so that the station never waits
  // on a full pipe.
  void Drain(int ms) {
    if (process_.waitForReadyRead(ms)) out_ += process_.readAllStandardOutput();
  }
  bool Interrupt() { return SignalChild(process_.processId(), SIGINT); }
  // Its stdin, as a scanner or a pipe feeds it.
  void Type(const QByteArray& bytes) {
    process_.write(bytes);
    process_.waitForBytesWritten(5000);
  }
  void EndInput() { process_.closeWriteChannel(); }
  // Waits up to `ms` for an event that `match` takes.
  bool WaitForEvent(const std::function<bool(const QJsonObject&)>& match, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      for (const QJsonObject& e : Events())
        if (match(e)) return true;
      if (clock.elapsed() >= ms) return false;
      Drain(200);
    }
  }
  // Waits for its end; the exit status, -1 when it did not end in time.
  int Finish(int ms = 60000) {
    if (!process_.waitForFinished(ms)) return -1;
    out_ += process_.readAllStandardOutput();
    err_ = QString::fromUtf8(process_.readAllStandardError());
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  QStringList Lines() const {
    QStringList lines = QString::fromUtf8(out_).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
  QList<QJsonObject> Events() const {
    QList<QJsonObject> events;
    for (const QString& line : Lines()) events << QJsonDocument::fromJson(line.toUtf8()).object();
    return events;
  }
  QList<QJsonObject> Events(const QString& name, const QString& target) const {
    QList<QJsonObject> events;
    for (const QJsonObject& e : Events())
      if (e["event"] == name && e["target"] == target) events << e;
    return events;
  }
  // The journal's records of this station, as `vardel-cli journal --json` lists them.
  QList<QJsonObject> Records() const {
    const TCliResult r = RunCli({"journal", "--json", "--limit", "1000"}, env_);
    QList<QJsonObject> records;
    for (const QString& line : r.OutLines)
      records << QJsonDocument::fromJson(line.toUtf8()).object();
    return records;
  }
  const QString& Err() const { return err_; }

 private:
  QTemporaryDir dir_;
  QProcessEnvironment env_;
  QString image_;
  QProcess process_;
  QByteArray out_;
  QString err_;
};

// Waits for every simulator to end by itself, reading the station's output
// meanwhile; the exit statuses, -1 for one that did not end in time.
std::vector<int> WaitForLines(const std::vector<TDevsim*>& sims, TStationCall& call, int ms) {
  std::vector<int> exits(sims.size(), -1);
  QElapsedTimer clock;
  clock.start();
  size_t ended = 0;
  while (ended < sims.size() && clock.elapsed() < ms) {
    call.Drain(100);
    for (size_t i = 0; i < sims.size(); ++i) {
      if (exits[i] >= 0) continue;
      exits[i] = sims[i]->WaitForExit(0);
      if (exits[i] >= 0) ++ended;
    }
  }
  return exits;
}

int CountIf(const QList<QJsonObject>& objects, const std::function<bool(const QJsonObject&)>& f) {
  return int(std::count_if(objects.begin(), objects.end(), f));
}

// The line of the production floor: 2 LAN jigs and 1 COM jig, 30 devices in a
// row on each, every tenth refusing a block the first time it is seated.
TEST(StationCliTest, LineOfThirtyOnThreeJigs) {
  QTemporaryDir dir;
  const QString link = dir.filePath("usb-FTDI_Jig_3-if00-port0");
  // A device the station missed leaves after 20 s, so that the test ends.
  const QStringList line{"--line",        "30",  "--refuse-every", "10",   "--arrive", "2000",
                         "--leave-after", "100", "--stay",         "20000"};
  TDevsim lan1(line), lan2(line);
  TDevsim com(QStringList(line) << "--link" << link, true);
  ASSERT_TRUE(lan1.Started() && lan2.Started() && com.Started());
  // The next device comes 2 s after the last one's run: a restart window shorter than that.
  // Each is taken off 100 ms after its image, before it could start again: a
  // station waiting for it to start would take the next device for it.
  TStationCall call({"--json", "--restart-window", "1000", "--no-confirm", "--lan", Lan(lan1),
                     "--lan", Lan(lan2), "--com", link});
  const std::vector<TDevsim*> sims{&lan1, &lan2, &com};
  const std::vector<int> exits = WaitForLines(sims, call, 280000);
  for (size_t i = 0; i < sims.size(); ++i)
    ASSERT_EQ(exits[i], 0) << sims[i]->Transcript().right(3000).toStdString();
  ASSERT_TRUE(call.WaitForOutput("\"gone\"", 1000));
  ASSERT_TRUE(call.Interrupt());
  ASSERT_EQ(call.Finish(), 130) << call.Err().toStdString();

  const QList<QJsonObject> records = call.Records();
  for (const auto& [sim, target] :
       {std::pair<TDevsim*, QString>{&lan1, Lan(lan1)}, {&lan2, Lan(lan2)}, {&com, link}}) {
    SCOPED_TRACE(target.toStdString());
    const QString result = sim->ResultLine().split('\n').last();
    EXPECT_EQ(Field(result, "images"), 30) << result.toStdString();
    EXPECT_EQ(Field(result, "seatings"), 33) << result.toStdString();
    EXPECT_EQ(Field(result, "failed"), 3) << result.toStdString();
    const QList<QJsonObject> results = call.Events("result", target);
    EXPECT_EQ(call.Events("present", target).size(), 33);
    EXPECT_EQ(results.size(), 33);
    EXPECT_EQ(CountIf(results, [](const QJsonObject& e) { return e["ok"].toBool(); }), 30);
    EXPECT_EQ(CountIf(results, [](const QJsonObject& e) { return e["code"].toInt() == 9; }), 3);
    // No device ran twice without being put back.
    EXPECT_EQ(CountIf(results, [](const QJsonObject& e) { return e["attempt"].toInt() != 1; }), 0);
    const QJsonObject counters = call.Events("counters", target).last();
    EXPECT_EQ(counters["seen"].toInt(), 33);
    EXPECT_EQ(counters["programmed"].toInt(), 30);
    EXPECT_EQ(counters["failed"].toInt(), 3);
    EXPECT_EQ(counters["refused"].toInt(), 0);
    const QString recorded = target == link ? link : target;
    EXPECT_EQ(CountIf(records,
                      [&](const QJsonObject& r) {
                        return r["target"] == recorded && r["outcome"] == "succeeded";
                      }),
              30);
    EXPECT_EQ(CountIf(records,
                      [&](const QJsonObject& r) {
                        return r["target"] == recorded && r["code"].toInt() == 9;
                      }),
              3);
  }
  const QJsonObject summary = call.Events().last();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["programmed"].toInt(), 90);
  EXPECT_EQ(summary["seen"].toInt(), 99);
  EXPECT_EQ(summary["failed"].toInt(), 3 * 3);
}

// After its run the device restarts: its port takes no connection for 300 ms,
// then the same address answers again, for three seconds more.
TEST(StationCliTest, DeviceThatRestartsIsNotProgrammedTwice) {
  TDevsim sim({"--line", "1", "--arrive", "0", "--restart-ms", "300", "--leave-after", "3000"});
  ASSERT_TRUE(sim.Started());
  TStationCall call({"--lan", Lan(sim)});
  ASSERT_EQ(WaitForLines({&sim}, call, 60000)[0], 0);
  ASSERT_TRUE(call.WaitForOutput("] gone"));
  ASSERT_TRUE(call.Interrupt());
  EXPECT_EQ(call.Finish(), 130);
  const QStringList lines = call.Lines();
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 1);
  EXPECT_EQ(lines.filter(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d \\[127(\\.\\d+){3}:\\d+\\] "))
                .replaceInStrings(QRegularExpression("^\\S+ \\S+ | in .*$"), ""),
            QStringList({"present", "programmed", "gone"}))
      << lines.join('\n').toStdString();
  EXPECT_EQ(
      lines.last().toStdString(),
      "summary: seen 1, programmed 1, failed 0, refused 0, stopped 0, first-pass yield 100.0%");
  EXPECT_EQ(call.Records().size(), 1);
}

// A device that takes 1.5 s to restart after its run, on a station with its
// own restart window: programmed once in its 12 s on the jig, one record.
TEST(StationCliTest, DeviceThatRestartsForSecondsIsProgrammedOnce) {
  TDevsim sim({"--line", "1", "--arrive", "1000", "--leave-after", "9000", "--stay", "12000",
               "--restart-ms", "1500"});
  ASSERT_TRUE(sim.Started());
  TStationCall call({"--lan", Lan(sim)});
  ASSERT_EQ(WaitForLines({&sim}, call, 60000)[0], 0);
  ASSERT_TRUE(call.WaitForOutput("] gone"));
  call.Interrupt();
  EXPECT_EQ(call.Finish(), 130);
  EXPECT_EQ(Field(sim.ResultLine(), "images"), 1) << sim.ResultLine().toStdString();
  EXPECT_EQ(call.Lines().filter(" programmed in ").size(), 1)
      << call.Lines().join('\n').toStdString();
  EXPECT_EQ(call.Records().size(), 1);
}

// A jig's name comes from outside (here a link a udev rule could have made):
// a control character in it reaches the terminal escaped, in each event line
// and in the summary.
TEST(StationCliTest, AJigNameWithControlCharactersIsShownEscaped) {
  QTemporaryDir dir;
  const QString link =
      dir.filePath(QString::fromLatin1("jig\x1b[2J\x07"
                                       "3"));
  TDevsim com({"--line", "1", "--arrive", "0", "--leave-after", "100", "--link", link}, true);
  ASSERT_TRUE(com.Started());
  TStationCall call({"--com", link});
  ASSERT_EQ(WaitForLines({&com}, call, 60000)[0], 0);
  ASSERT_TRUE(call.WaitForOutput("] gone"));
  call.Interrupt();
  EXPECT_EQ(call.Finish(), 130);
  const QStringList lines = call.Lines();
  const QString shown = dir.filePath("jig\\x1B[2J\\x073");
  EXPECT_EQ(lines.filter(" [" + shown + "] present").size(), 1) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.filter(" [" + shown + "] programmed in ").size(), 1);
  EXPECT_EQ(lines.filter("summary [" + shown + "]: seen 1").size(), 1);
  for (const QString& text : QStringList{lines.join('\n'), call.Err()}) {
    EXPECT_FALSE(text.contains(QChar(0x1b))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x07))) << text.toStdString();
  }
}

// A device of another type: refused with its code, not programmed, and not
// asked again while it stays.
TEST(StationCliTest, DeviceOfAnotherTypeIsRefusedAndNotAskedAgain) {
  TDevsim other({"--line", "1", "--arrive", "0", "--type", "GT", "--stay", "3000"});
  ASSERT_TRUE(other.Started());
  TStationCall call({"--json", "--lan", Lan(other)});
  EXPECT_EQ(WaitForLines({&other}, call, 60000)[0], 1);
  ASSERT_TRUE(call.WaitForOutput("\"gone\""));
  ASSERT_TRUE(call.Interrupt());
  EXPECT_EQ(call.Finish(), 130);
  const QList<QJsonObject> results = call.Events("result", Lan(other));
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results[0]["code"].toInt(), 6);
  EXPECT_FALSE(results[0]["ok"].toBool());
  EXPECT_EQ(call.Events("counters", Lan(other)).last()["refused"].toInt(), 1);
  EXPECT_EQ(Field(other.ResultLine(), "images"), 0);
  // Its run was the only one (one result above); the probes that watched it
  // asked the type query alone, and nothing ever switched it to its bootloader.
  EXPECT_EQ(other.Transcript().count("<- StArT"), 0);
}

// Ctrl+C while one jig programs and the other waits: the run stops with #50
// and is journaled, the summary comes, and the station ends with 130 (how
// soon is bench_station's business).
TEST(StationCliTest, InterruptStopsTheRunAndTheWaitingJig) {
  TDevsim slow({"--line", "1", "--arrive", "0", "--block-write-ms", "500", "--stay", "30000"});
  TDevsim empty({"--line", "1", "--arrive", "60000"});
  ASSERT_TRUE(slow.Started() && empty.Started());
  TStationCall call({"--json", "--lan", Lan(slow), "--lan", Lan(empty)});
  ASSERT_TRUE(call.WaitForOutput("\"stage\":\"blocks\""));
  ASSERT_TRUE(call.Interrupt());
  EXPECT_EQ(call.Finish(), 130);
  const QList<QJsonObject> results = call.Events("result", Lan(slow));
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results[0]["code"].toInt(), 50);
  EXPECT_TRUE(call.Events("result", Lan(empty)).isEmpty());
  EXPECT_EQ(call.Events().last()["event"], "summary");
  // The stopped run counts as the journal counts it: stopped, not failed.
  EXPECT_EQ(call.Events().last()["stopped"].toInt(), 1);
  EXPECT_EQ(call.Events().last()["failed"].toInt(), 0);
  const QList<QJsonObject> records = call.Records();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0]["target"], Lan(slow));
  EXPECT_EQ(records[0]["code"].toInt(), 50);
}

// --count ends the station with 0 once that many were programmed.
TEST(StationCliTest, CountEndsTheStation) {
  TDevsim sim({"--line", "2", "--arrive", "2000", "--leave-after", "100"});
  ASSERT_TRUE(sim.Started());
  // Taken off 100 ms after its image, before it could start again (as above).
  TStationCall call(
      {"--count", "2", "--restart-window", "1000", "--no-confirm", "--lan", Lan(sim)});
  EXPECT_EQ(call.Finish(90000), 0) << call.Err().toStdString();
  EXPECT_EQ(call.Lines().filter(" programmed in ").size(), 2);
  EXPECT_EQ(call.Records().size(), 2);
}

// After each run the station waits for its device to start its new firmware:
// one that does is confirmed, one that never comes back and one that comes
// back as another type are not; the "confirming" event comes first, and the
// result events and the text lines say what the records say.
TEST(StationCliTest, EachDeviceIsWaitedForUntilItStartsItsNewFirmware) {
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "JSON" : "text");
    QTemporaryDir dir;
    const QString link = dir.filePath("usb-FTDI_Jig_3-if00-port0");
    // Each device stays on its jig long after its run, as its operator leaves it.
    const QStringList line{"--line", "1", "--arrive", "0", "--leave-after", "6000"};
    TDevsim starts(QStringList(line) << "--restart-ms"
                                     << "800");
    TDevsim otherType(QStringList(line) << "--boot-type"
                                        << "VQN2");
    TDevsim gone(QStringList(line) << "--no-boot"
                                   << "--link" << link,
                 true);
    ASSERT_TRUE(starts.Started() && otherType.Started() && gone.Started());
    const QStringList targets{Lan(starts), Lan(otherType), link};
    QStringList args{"--confirm=3", "--lan", targets[0], "--lan", targets[1], "--com", link};
    if (json) args.prepend("--json");
    TStationCall call(args);
    // Every jig's result, then the station stopped.
    const auto resultCount = [&] {
      int count = 0;
      for (const QString& target : targets)
        count += json ? int(call.Events("result", target).size())
                      : int(call.Lines().filter("[" + target + "] programmed in ").size());
      return count;
    };
    QElapsedTimer clock;
    clock.start();
    while (resultCount() < 3 && clock.elapsed() < 90000) call.Drain(200);
    ASSERT_EQ(resultCount(), 3) << call.Lines().join('\n').toStdString();
    ASSERT_TRUE(call.Interrupt());
    EXPECT_EQ(call.Finish(), 130) << call.Err().toStdString();

    QMap<QString, QString> recorded;
    for (const QJsonObject& r : call.Records())
      if (r["outcome"] == "succeeded")
        recorded[r["target"].toString()] = r["confirmation"].toString();
    EXPECT_TRUE(QRegularExpression("^confirmed \\d+\\.\\d$").match(recorded[targets[0]]).hasMatch())
        << recorded[targets[0]].toStdString();
    EXPECT_EQ(recorded[targets[1]], "unconfirmed");
    EXPECT_EQ(recorded[targets[2]], "unconfirmed");
    for (const QString& target : targets) {
      SCOPED_TRACE(target.toStdString());
      if (json) {
        const QList<QJsonObject> events = call.Events();
        int confirming = -1, result = -1;
        for (int i = 0; i < events.size(); ++i) {
          if (events[i]["target"] != target) continue;
          if (events[i]["event"] == "confirming") confirming = i;
          if (events[i]["event"] == "result") result = i;
        }
        ASSERT_GE(confirming, 0);
        ASSERT_GT(result, confirming);
        EXPECT_TRUE(events[result]["ok"].toBool());
        EXPECT_EQ(events[result]["confirmation"].toString(), recorded[target]);
      } else {
        const QString said = call.Lines().filter("[" + target + "] programmed in ").value(0);
        const QString ending = recorded[target] == "unconfirmed"
                                   ? QStringLiteral(" s, did not start")
                                   : ", started " + recorded[target].section(' ', 1) + " s later";
        EXPECT_TRUE(said.endsWith(ending)) << said.toStdString();
      }
    }
  }
}

// --confirm=0 and --no-confirm: no wait, nothing said of it, as before.
TEST(StationCliTest, NoConfirmLeavesTheStationAsItWas) {
  for (const QString& off : {QStringLiteral("--no-confirm"), QStringLiteral("--confirm=0")}) {
    SCOPED_TRACE(off.toStdString());
    TDevsim sim({"--line", "1", "--arrive", "0", "--leave-after", "2000"});
    ASSERT_TRUE(sim.Started());
    TStationCall call({"--json", off, "--restart-window", "1000", "--lan", Lan(sim)});
    ASSERT_TRUE(call.WaitForOutput("\"gone\""));
    ASSERT_TRUE(call.Interrupt());
    EXPECT_EQ(call.Finish(), 130);
    EXPECT_TRUE(call.Events("confirming", Lan(sim)).isEmpty());
    const QList<QJsonObject> results = call.Events("result", Lan(sim));
    ASSERT_EQ(results.size(), 1);
    EXPECT_FALSE(results[0].contains("confirmation"));
    ASSERT_EQ(call.Records().size(), 1);
    EXPECT_TRUE(call.Records()[0]["confirmation"].isNull());
  }
}

TEST(StationCliTest, BadCommandLinesExitTwo) {
  const QList<QStringList> cases = {
      {"station", "fw.bin"},
      {"station", "--lan", "127.0.0.1", "--count", "0", "fw.bin"},
      {"station", "--lan", "127.0.0.1", "--jobs", "2", "fw.bin"},
      {"station", "--lan", "127.0.0.1", "--restart-window", "-1", "fw.bin"},
      {"station", "--lan", "127.0.0.1", "--restart-window", "600001", "fw.bin"},
      {"program", "--lan", "127.0.0.1", "--count", "2", "fw.bin"},
      {"station", "--lan", "127.0.0.1", "--confirm=5", "--no-confirm", "fw.bin"},
      {"station", "--lan", "127.0.0.1", "--confirm=-1", "fw.bin"},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_TRUE(r.Err.startsWith("vardel-cli: ")) << r.Err.toStdString();
  }
}

QString WriteSerials(const QTemporaryDir& dir, const QByteArray& lines) {
  return WriteFile(dir, "serials.txt", lines);
}

// The events of one jig from its "serial" event on: each carries the unit.
void ExpectEveryEventNamesItsUnit(const TStationCall& call, const QString& target,
                                  const QString& serial) {
  bool after = false;
  int named = 0;
  for (const QJsonObject& e : call.Events()) {
    if (e["target"] != target) continue;
    if (e["event"] == "serial") after = true;
    if (!after) continue;
    EXPECT_EQ(e["unit_serial"].toString(), serial) << QJsonDocument(e).toJson().toStdString();
    ++named;
    if (e["event"] == "counters") break;
  }
  EXPECT_GE(named, 3) << target.toStdString();
}

// Two LAN jigs and a COM jig take their units' serials from a file, in the
// order the devices arrive; the third serial repeats the first: that unit is
// refused before anything is sent to it, naming the station and the time of
// its earlier run, and the station ends with the serials. Given again with
// --reprogram, the unit is programmed and the reason is kept in its record.
TEST(StationCliTest, SerialsFromAFileAndAUnitNeverProgrammedTwiceByMistake) {
  QTemporaryDir dir;
  const QString link = dir.filePath("usb-FTDI_Jig_3-if00-port0");
  // A device stays 2 s after its image, one never programmed 20 s in all.
  const QStringList one{"--line", "1",      "--arrive", "0",        "--leave-after",
                        "2000",   "--stay", "20000",    "--verbose"};
  TDevsim lan1(one), lan2(one);
  TDevsim com(QStringList(one) << "--link" << link, true);
  ASSERT_TRUE(lan1.Started() && lan2.Started() && com.Started());
  const QString serials = WriteSerials(dir, "7734-0001\n\n  7734-0002 \r\n7734-0001\n");
  TStationCall call(
      {"--json", "--restart-window", "1000", "--serials", serials, "--operator", "Anna Nowak",
       "--order", "WO-5", "--lan", Lan(lan1), "--lan", Lan(lan2), "--com", link},
      dir.path());
  // A run that never began: the station did not do all it was asked.
  ASSERT_EQ(call.Finish(120000), 1) << call.Err().toStdString();
  const std::vector<TDevsim*> sims{&lan1, &lan2, &com};
  const QStringList targets{Lan(lan1), Lan(lan2), link};
  for (TDevsim* sim : sims) sim->WaitForExit(60000);

  const QList<QJsonObject> records = call.Records();
  ASSERT_EQ(records.size(), 3);
  QStringList programmed;
  int refusedJig = -1;
  for (int jig = 0; jig < 3; ++jig) {
    SCOPED_TRACE(targets[jig].toStdString());
    const QList<QJsonObject> serialEvents = call.Events("serial", targets[jig]);
    ASSERT_EQ(serialEvents.size(), 1);
    const QString serial = serialEvents[0]["unit_serial"].toString();
    ExpectEveryEventNamesItsUnit(call, targets[jig], serial);
    const auto record = std::find_if(records.begin(), records.end(), [&](const QJsonObject& r) {
      return r["target"] == targets[jig];
    });
    ASSERT_NE(record, records.end());
    EXPECT_EQ((*record)["unit_serial"].toString(), serial);
    EXPECT_EQ((*record)["operator"].toString(), "Anna Nowak");
    EXPECT_EQ((*record)["work_order"].toString(), "WO-5");
    if ((*record)["outcome"] == "succeeded") {
      programmed << serial;
      EXPECT_EQ(Field(sims[size_t(jig)]->ResultLine(), "images"), 1);
      continue;
    }
    refusedJig = jig;
    EXPECT_EQ((*record)["outcome"], "not-started");
    EXPECT_EQ(serial, "7734-0001");
    const QJsonObject result = call.Events("result", targets[jig]).value(0);
    EXPECT_TRUE(result["cause"].toString().startsWith(
        "Unit 7734-0001 was programmed already, at the station line-1 on 20"))
        << result["cause"].toString().toStdString();
    // The probes asked the type query alone: no boot switch, no image.
    EXPECT_EQ(sims[size_t(jig)]->Transcript().count("<- StArT"), 0);
    EXPECT_EQ(Field(sims[size_t(jig)]->ResultLine(), "images"), 0);
  }
  ASSERT_GE(refusedJig, 0);
  programmed.sort();
  EXPECT_EQ(programmed, QStringList({"7734-0001", "7734-0002"}));

  // The same unit on purpose, on a jig of the same station's journal.
  TDevsim again({"--line", "1", "--arrive", "0", "--leave-after", "2000"});
  ASSERT_TRUE(again.Started());
  const QString once = WriteFile(dir, "again.txt", "7734-0001\n");
  TStationCall reprogram(
      {"--serials", once, "--reprogram", "rework: new flash", "--lan", Lan(again)}, dir.path());
  EXPECT_EQ(reprogram.Finish(60000), 0) << reprogram.Err().toStdString();
  EXPECT_EQ(reprogram.Lines().filter(" unit 7734-0001").size(), 1)
      << reprogram.Lines().join('\n').toStdString();
  const TCliResult logs = RunCli({"journal", "--json", "--log", "--target", Lan(again)}, [&] {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.path() + "/data");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.remove("VARDEL_JOURNAL");
    return env;
  }());
  ASSERT_EQ(logs.OutLines.size(), 1);
  const QJsonObject kept = QJsonDocument::fromJson(logs.OutLines[0].toUtf8()).object();
  EXPECT_EQ(kept["outcome"], "succeeded");
  EXPECT_EQ(kept["unit_serial"], "7734-0001");
  EXPECT_TRUE(kept["log"].toString().startsWith("Programmed again on purpose: rework: new flash\n"))
      << kept["log"].toString().toStdString();
}

// Serials typed into stdin a little at a time, as a person or a slow pipe
// gives them: the device waits ("scan the unit") and nothing is sent to it
// until its line is complete; a scan with a control character is refused
// with a warning; the end of stdin ends the station once its run is done.
TEST(StationCliTest, SerialsFromStdinAsTheyComeAndTheDeviceWaitsForItsOwn) {
  TDevsim sim({"--line", "1", "--arrive", "0", "--leave-after", "2000", "--verbose"});
  ASSERT_TRUE(sim.Started());
  TStationCall call({"--json", "--serials", "-", "--lan", Lan(sim)});
  const QString jig = Lan(sim);
  ASSERT_TRUE(call.WaitForEvent(
      [&](const QJsonObject& e) { return e["event"] == "awaiting-serial" && e["target"] == jig; }));
  call.Type("BAD\x1b[2J-1\n");
  ASSERT_TRUE(call.WaitForEvent([](const QJsonObject& e) {
    return e["event"] == "warning" && e["text"].toString().contains("control character");
  }));
  for (const QByteArray piece : {QByteArray("77"), QByteArray("34-"), QByteArray("0042")}) {
    call.Type(piece);
    call.Drain(300);
    EXPECT_TRUE(call.Events("serial", jig).isEmpty());
    EXPECT_TRUE(call.Events("line", jig).isEmpty());
  }
  EXPECT_EQ(sim.TranscriptSoFar().count("<- StArT"), 0);
  call.Type("\n");
  ASSERT_TRUE(call.WaitForEvent(
      [&](const QJsonObject& e) { return e["event"] == "result" && e["target"] == jig; }));
  call.EndInput();
  EXPECT_EQ(call.Finish(), 0) << call.Err().toStdString();
  const QList<QJsonObject> results = call.Events("result", jig);
  ASSERT_EQ(results.size(), 1);
  EXPECT_TRUE(results[0]["ok"].toBool());
  EXPECT_EQ(results[0]["unit_serial"], "7734-0042");
  const QList<QJsonObject> records = call.Records();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0]["unit_serial"], "7734-0042");
}

// A serials file or a reason that cannot be taken refuses the call before
// any jig is watched, naming the line.
TEST(StationCliTest, SerialsThatCannotBeTakenAreABadCommandLine) {
  QTemporaryDir dir;
  const struct {
    QByteArray serials;
    QStringList more;
    QByteArray error;
  } cases[] = {
      {"ok-1\nbad\x07one\n", {}, "line 2: bad\\x07one holds a control character"},
      {QByteArray(65, 'x') + "\n",
       {},
       "line 1: The text " + QByteArray(64, 'x') + "... is longer than 64 characters"},
      {"ok-1\n", {"--reprogram", " "}, "--reprogram: A reason to program a unit again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    const QString file = WriteFile(dir, "serials.txt", c.serials);
    const TCliResult r =
        RunCli(QStringList{"station", "--lang", "EN", "--lan", "127.0.0.1", "--serials", file}
               << c.more << "fw.bin");
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_TRUE(r.Err.contains(QString::fromUtf8(c.error))) << r.Err.toStdString();
  }
}

}  // namespace
