// vardel-cli with many targets in one call, against simulated devices on
// loopback with the real waits: each target's lines and result as a single
// run gives them, the images that arrive, the time the call takes, the JSON
// Lines output, retries, --jobs and stopping.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <memory>
#include <thread>

#include "support/child_signal.h"
#include "support/tool_runner.h"

namespace {

std::string Text(const QStringList& lines) { return lines.join('\n').toStdString(); }

QString Lan(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// A line of dots continues the dots before it: the panel grows one line of
// them, a fleet prints them in pieces.
QStringList JoinDots(const QStringList& lines) {
  QStringList joined;
  for (const QString& line : lines) {
    if (line.startsWith('.') && !joined.isEmpty() && joined.last().startsWith('.'))
      joined.last() += line;
    else
      joined << line;
  }
  return joined;
}

// The lines of one target in a fleet's output, without their prefix.
QStringList LinesOf(const QStringList& out, const QString& label) {
  const QString prefix = '[' + label + "] ";
  QStringList lines;
  for (const QString& line : out)
    if (line.startsWith(prefix)) lines << line.mid(prefix.size());
  return lines;
}

// Runs vardel-cli in the background, for several calls at once.
class TCliCall {
 public:
  explicit TCliCall(const QStringList& args) {
    clock_.start();
    process_.start(ToolPath("vardel-cli"), args);
  }
  TCliResult Finish() {
    TCliResult result;
    if (!process_.waitForFinished(120000)) return result;
    Seconds = double(clock_.elapsed()) / 1000;
    result.ExitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    result.OutLines = QString::fromUtf8(process_.readAllStandardOutput()).split('\n');
    if (!result.OutLines.isEmpty() && result.OutLines.last().isEmpty())
      result.OutLines.removeLast();
    result.Err = QString::fromUtf8(process_.readAllStandardError());
    return result;
  }
  QProcess& Process() { return process_; }
  double Seconds = 0;

 private:
  QProcess process_;
  QElapsedTimer clock_;
};

struct TTimedCall {
  TCliResult Result;
  double Seconds = 0;
};

// Runs the calls at once, each waited for on a thread of its own, so that
// each one's time is its own.
std::vector<TTimedCall> RunCallsAtOnce(const std::vector<QStringList>& calls) {
  std::vector<TTimedCall> timed(calls.size());
  // std::thread rather than QThread: its join is a hand-over that
  // ThreadSanitizer sees, while QThread's wait runs on Qt's own futex.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < calls.size(); ++i) {
    threads.emplace_back([&calls, &timed, i] {
      QElapsedTimer clock;
      clock.start();
      timed[i].Result = RunCli(calls[i]);
      timed[i].Seconds = double(clock.elapsed()) / 1000;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return timed;
}

QList<QJsonObject> ParseJsonLines(const QStringList& lines) {
  QList<QJsonObject> events;
  for (const QString& line : lines) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_TRUE(doc.isObject()) << line.toStdString();
    events << doc.object();
  }
  return events;
}

class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString File(const QString& name, const QByteArray& bytes) {
    return WriteFile(dir_, name, bytes);
  }
  QByteArray Received(const QString& folder, int port) const {
    QFile file(dir_.filePath(folder + "/" + QString::number(port) + ".bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QString Folder(const QString& name) {
    QDir(dir_.path()).mkpath(name);
    return dir_.filePath(name) + "/";
  }
  QTemporaryDir dir_;
};

// How a faulty device of the fleet is told to misbehave.
struct TFaultyDevice {
  int Index;
  QString Kind;
  QString At;
  int Code;  // the run code it ends with
};

// 20 devices, five of them faulty, programmed in one call: every target's
// lines and result equal a single run's against a device of the same kind,
// the good ones received the image exactly, and the call lasts about as long
// as its slowest target.
TEST_F(FleetTest, TwentyDevicesInOneCallAsEachAlone) {
  const TFaultyDevice faulty[] = {
      {3, "silent", "block:1", 9},        // no reply: the run waits out its 10 s
      {7, "drop", "header:2", 8},         // the line goes dead
      {11, "crc", "block:0", 9},          // a block refused
      {14, "type:GMTZ", "typequery", 4},  // another device type
      {17, "chatter", "size", 100},       // talks on and on instead of answering
  };
  // 75 blocks: the dots come in more than one piece.
  const QByteArray image = MakeImage(300 * 1024, "VQN1");
  const QString imagePath = File("fw.bin", image);

  // The reference: one call a device, one device of each kind, all at once.
  std::vector<std::unique_ptr<TDevsim>> singles;
  std::vector<QStringList> singleCalls;
  auto single = [&](const QStringList& faultArgs) {
    singles.push_back(std::make_unique<TDevsim>(faultArgs));
    singleCalls.push_back(
        {"program", "--lang", "EN", "--lan", Lan(singles.back()->Port()), imagePath});
  };
  single({});
  for (const TFaultyDevice& f : faulty) single({"--fault", f.Kind, "--at", f.At});
  std::vector<TCliResult> reference;
  double slowest = 0;
  double sum = 0;
  for (const TTimedCall& call : RunCallsAtOnce(singleCalls)) {
    reference.push_back(call.Result);
    slowest = std::max(slowest, call.Seconds);
    sum += call.Seconds;
  }
  ASSERT_EQ(reference[0].ExitCode, 0) << reference[0].Err.toStdString();
  for (size_t i = 1; i < reference.size(); ++i)
    ASSERT_EQ(reference[i].OutLines.value(reference[i].OutLines.size() - 1),
              QString("Error has occured #%1").arg(faulty[i - 1].Code));

  QStringList simArgs{"--count", "20", "--out", Folder("fleet")};
  for (const TFaultyDevice& f : faulty)
    simArgs << "--fault" << f.Kind << "--at" << f.At << "--device" << QString::number(f.Index);
  TDevsim sim(simArgs, false, 20);
  ASSERT_TRUE(sim.Started());
  QStringList args{"program", "--lang", "EN"};
  for (int port : sim.Ports()) args << "--lan" << Lan(port);
  TCliCall call(args << imagePath);
  const TCliResult r = call.Finish();

  EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
  QMap<int, const TFaultyDevice*> faultOf;
  for (const TFaultyDevice& f : faulty) faultOf[f.Index] = &f;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const int port = sim.Ports()[i];
    const int kind = faultOf.contains(i) ? int(faultOf[i] - faulty) + 1 : 0;
    EXPECT_EQ(Text(JoinDots(LinesOf(r.OutLines, Lan(port)))), Text(reference[kind].OutLines));
    const QString summary = QString("^%1 +%2 +#%3 +\\d+\\.\\d s$")
                                .arg(QRegularExpression::escape(Lan(port)))
                                .arg(kind == 0 ? "programmed" : "failed")
                                .arg(kind == 0 ? 0 : faultOf[i]->Code);
    EXPECT_EQ(r.OutLines.filter(QRegularExpression(summary)).size(), 1) << summary.toStdString();
    if (kind == 0) {
      EXPECT_TRUE(Received("fleet", port) == image);
    }
  }
  EXPECT_EQ(r.OutLines.last(), "15 programmed, 5 failed, 0 stopped");
  // No dots line is longer than the gathering allows.
  for (const QString& line : r.OutLines) EXPECT_LE(line.count('.'), 64 + 3) << line.toStdString();
  // About as long as the slowest alone, well under all of them in a row.
  EXPECT_LT(call.Seconds, slowest * 1.25 + 2) << "slowest alone " << slowest;
  EXPECT_LT(call.Seconds, sum - 3) << "all alone in a row " << sum;
}

TEST_F(FleetTest, OneTargetPrintsExactlyWhatASingleRunPrints) {
  const QString image = File("fw.bin", MakeImage(5000, "VQN1"));
  TDevsim sim({"--count", "1"}, false, 1);
  ASSERT_TRUE(sim.Started());
  const TCliResult r =
      RunCli({"program", "--lang", "EN", "--retries", "2", "--lan", Lan(sim.Port()), image});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Text(r.OutLines), Text(SuccessfulLanTranscript));
  EXPECT_EQ(r.Err.toStdString(), "");
}

TEST_F(FleetTest, TargetsComeFromAFileAndTheCommandLineMixed) {
  const QByteArray image = MakeImage(5000, "VQN1");
  TDevsim sim({"--count", "3", "--out", Folder("rx")}, false, 3);
  ASSERT_TRUE(sim.Started());
  const QString list = File("targets.txt", QString("# the line\n\nlan %1\n  lan %2\n")
                                               .arg(Lan(sim.Ports()[1]), Lan(sim.Ports()[2]))
                                               .toUtf8());
  const TCliResult r = RunCli({"program", "--lang", "EN", "--lan", Lan(sim.Ports()[0]), "--targets",
                               list, File("fw.bin", image)});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  for (int port : sim.Ports()) {
    EXPECT_EQ(Text(LinesOf(r.OutLines, Lan(port))), Text(SuccessfulLanTranscript));
    EXPECT_TRUE(Received("rx", port) == image);
  }
  EXPECT_EQ(r.OutLines.last(), "3 programmed, 0 failed, 0 stopped");
}

// Serial ports and network addresses in one call, each target on its own.
TEST_F(FleetTest, LanAndComTargetsMixed) {
  const QByteArray image = MakeImage(5000, "VQN1");
  TDevsim lan({"--count", "1", "--out", Folder("lan")}, false, 1);
  TDevsim com({"--count", "2", "--out", Folder("com")}, true, 2);
  ASSERT_TRUE(lan.Started());
  ASSERT_TRUE(com.Started());
  ASSERT_TRUE(QDir(dir_.path()).mkdir("ports"));
  ASSERT_TRUE(QFile::link(com.PtyPaths()[0], dir_.filePath("ports/COM3")));
  ASSERT_TRUE(QFile::link(com.PtyPaths()[1], dir_.filePath("ports/COM12")));

  const TCliResult r =
      RunCli({"program", "--lang", "EN", "--com", "COM3", "--lan", Lan(lan.Port()), "--com",
              "com12", "--ports-folder", dir_.filePath("ports"), File("fw.bin", image)});

  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_EQ(Text(LinesOf(r.OutLines, Lan(lan.Port()))), Text(SuccessfulLanTranscript));
  for (const QString& port : {QString("COM3"), QString("\\\\.\\COM12")}) {
    QStringList expected = SuccessfulLanTranscript;
    expected[2] = "Otwieranie portu " + port;
    EXPECT_EQ(Text(LinesOf(r.OutLines, port.right(port.size() - port.indexOf("COM")))),
              Text(expected));
  }
  // The summary in the order the targets were named; times left out.
  QStringList summary = r.OutLines.mid(r.OutLines.size() - 4);
  summary.replaceInStrings(QRegularExpression(" +[0-9.]+ s$"), "");
  const int width = int(Lan(lan.Port()).size());
  EXPECT_EQ(Text(summary), Text({QString("COM3").leftJustified(width) + "  programmed  #0",
                                 Lan(lan.Port()) + "  programmed  #0",
                                 QString("COM12").leftJustified(width) + "  programmed  #0",
                                 "3 programmed, 0 failed, 0 stopped"}));
  EXPECT_EQ(com.WaitForExit(), 0);
  EXPECT_TRUE(Received("lan", lan.Port()) == image);
}

TEST_F(FleetTest, BadTargetListsStopTheCallBeforeAnythingIsSent) {
  const QString image = File("fw.bin", MakeImage(5000, "VQN1"));
  const QString badLine = File("bad.txt", "lan 127.0.0.1:5000\nlan 127.0.0.1:99999\n");
  const QString twice = File("twice.txt", "lan 127.0.0.1:5000\n");
  struct {
    const char* Name;
    QStringList Args;
    QString Err;
  } const cases[] = {
      {"bad line", {"--targets", badLine}, badLine + ":2: bad address 127.0.0.1:99999"},
      {"named twice",
       {"--lan", "127.0.0.1:5000", "--targets", twice},
       twice + ":1: target 127.0.0.1:5000 is named twice"},
      {"missing file", {"--targets", dir_.filePath("none.txt")}, "cannot read the targets file"},
      {"no target", {}, "program needs at least one target"},
      {"bad jobs", {"--lan", "127.0.0.1:5000", "--jobs", "0"}, "--jobs"},
      {"bad retries", {"--lan", "127.0.0.1:5000", "--retries", "x"}, "--retries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult r =
        RunCli(QStringList{"program", "--lang", "EN"} + c.Args + QStringList{image});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);
    EXPECT_TRUE(r.Err.contains(c.Err)) << r.Err.toStdString();
  }
}

// Each bound of --jobs (1 to 10000) and --retries (0 to 100) is taken and the
// number past it refused, by program with targets, program --scan and scan
// (which has no retries). A taken count lets the call go on to what stops it
// next: the file check for program, a bad --timeout for the scans; so nothing
// is ever sent.
TEST_F(FleetTest, CountOptionsHoldEachBound) {
  const QString unusable = File("u.bin", QByteArray(100, 'x'));
  const QStringList program{"program", "--lan", "127.0.0.1:5000", unusable};
  const QStringList programScan{"program", "--scan", "127.0.0.1", "--timeout", "soon", unusable};
  const QStringList scan{"scan", "127.0.0.1", "--timeout", "soon"};
  const struct {
    const char* option;
    const char* value;
    bool taken;
  } counts[] = {
      {"--jobs", "0", false},     {"--jobs", "1", true},       {"--jobs", "10000", true},
      {"--jobs", "10001", false}, {"--retries", "-1", false},  {"--retries", "0", true},
      {"--retries", "100", true}, {"--retries", "101", false},
  };
  for (const QStringList& call : {program, programScan, scan}) {
    for (const auto& c : counts) {
      const QString option = QString::fromLatin1(c.option);
      if (call[0] == "scan" && option == "--retries") continue;
      const QStringList args = call + QStringList{"--lang", "EN", option, c.value};
      SCOPED_TRACE(Text(args));
      const TCliResult r = RunCli(args);
      EXPECT_EQ(r.ExitCode, 2);
      EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);
      const QString refusal =
          option == "--jobs" ? "--jobs takes 1 to 10000" : "--retries takes 0 to 100";
      EXPECT_EQ(r.Err.contains(refusal), !c.taken) << r.Err.toStdString();
      const QString next = call == program ? "No memory for new object" : "--timeout takes";
      EXPECT_EQ(r.Err.contains(next), c.taken) << r.Err.toStdString();
    }
  }
}

// With --jobs 1 the targets go one after the other, in their order.
TEST_F(FleetTest, JobsLimitTheRunsAtOnce) {
  TDevsim sim({"--count", "3"}, false, 3);
  ASSERT_TRUE(sim.Started());
  QStringList args{"program", "--lang", "EN", "--jobs", "1"};
  for (int port : sim.Ports()) args << "--lan" << Lan(port);
  const TCliResult r = RunCli(args << File("fw.bin", MakeImage(5000, "VQN1")));
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  QStringList order;
  for (const QString& line : r.OutLines.mid(0, 3 * SuccessfulLanTranscript.size()))
    order << line.section(']', 0, 0);
  QStringList expected;
  for (int port : sim.Ports())
    for (int i = 0; i < SuccessfulLanTranscript.size(); ++i) expected << '[' + Lan(port);
  EXPECT_EQ(order, expected);
}

// The file check happens once, before any run; a failed one stops the call
// with its boxes, whatever the number of targets.
TEST_F(FleetTest, FileCheckStopsTheWholeCall) {
  const TCliResult r = RunCli({"program", "--lang", "EN", "--lan", "127.0.0.1:5000", "--lan",
                               "127.0.0.1:5001", File("u.bin", QByteArray(100, 'x'))});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);
  EXPECT_EQ(r.Err.toStdString(), "error: No memory for new object\n");
}

// A failed run is run again, a whole new run; the attempt shows.
TEST_F(FleetTest, RetriesRunAFailedTargetAgain) {
  const QByteArray image = MakeImage(5000, "VQN1");
  // Drops the line once, at its first type query; it serves on afterwards.
  TDevsim sim({"--count", "2", "--keep-going", "--out", Folder("rx"), "--fault", "drop", "--at",
               "typequery", "--device", "0"},
              false, 2);
  ASSERT_TRUE(sim.Started());
  const QString a = Lan(sim.Ports()[0]);
  const QString b = Lan(sim.Ports()[1]);
  const TCliResult r = RunCli(
      {"program", "--lang", "EN", "--retries", "2", "--lan", a, "--lan", b, File("fw.bin", image)});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  const QStringList first = LinesOf(r.OutLines, a);
  const int retry = first.indexOf("Attempt 2 of 3");
  ASSERT_GT(retry, 0) << Text(first);
  EXPECT_EQ(first[retry - 1], "Error has occured #101");
  EXPECT_EQ(Text(first.mid(retry + 1)), Text(SuccessfulLanTranscript));
  EXPECT_EQ(Text(LinesOf(r.OutLines, b)), Text(SuccessfulLanTranscript));
  EXPECT_EQ(r.OutLines
                .filter(QRegularExpression("^" + QRegularExpression::escape(a) +
                                           " +programmed +#0 .*\\(Attempt 2 of 3\\)$"))
                .size(),
            1);
  EXPECT_TRUE(Received("rx", sim.Ports()[0]) == image);
}

// A device of another type is not tried again, whatever --retries says.
TEST_F(FleetTest, RejectedTypeIsNeverRetried) {
  TDevsim sim({"--type", "GMTZ"});
  ASSERT_TRUE(sim.Started());
  const TCliResult r = RunCli({"program", "--lang", "EN", "--json", "--retries", "3", "--lan",
                               Lan(sim.Port()), File("fw.bin", MakeImage(5000, "VQN1"))});
  EXPECT_EQ(r.ExitCode, 1);
  int results = 0;
  for (const QJsonObject& e : ParseJsonLines(r.OutLines)) {
    if (e["event"] != "result") continue;
    ++results;
    EXPECT_EQ(e["code"].toInt(), 4);
    EXPECT_EQ(e["attempt"].toInt(), 1);
  }
  EXPECT_EQ(results, 1);
}

// --json: every line on stdout one JSON object, for one target and several,
// for success and failure; the line events carry the log exactly.
TEST_F(FleetTest, JsonLinesForOneTargetAndSeveral) {
  const QString image = File("fw.bin", MakeImage(5000, "VQN1"));
  TDevsim sim({"--count", "3", "--fault", "crc", "--at", "block:0", "--device", "2"}, false, 3);
  ASSERT_TRUE(sim.Started());
  struct {
    const char* Name;
    QList<int> Devices;
    int Exit;
  } const cases[] = {{"one, success", {0}, 0}, {"two, one failing", {1, 2}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QStringList args{"program", "--lang", "EN", "--json"};
    for (int d : c.Devices) args << "--lan" << Lan(sim.Ports()[d]);
    const TCliResult r = RunCli(args << image);
    EXPECT_EQ(r.ExitCode, c.Exit);
    EXPECT_EQ(r.Err.toStdString(), "");
    const QList<QJsonObject> events = ParseJsonLines(r.OutLines);
    ASSERT_FALSE(events.isEmpty());
    const QJsonObject summary = events.last();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["programmed"].toInt(), c.Devices.size() - (c.Devices.contains(2) ? 1 : 0));
    EXPECT_EQ(summary["failed"].toInt(), c.Devices.contains(2) ? 1 : 0);
    EXPECT_EQ(summary["stopped"].toInt(), 0);
    EXPECT_TRUE(summary["seconds"].isDouble());
    for (int d : c.Devices) {
      const QString target = Lan(sim.Ports()[d]);
      QStringList lines;
      QList<QJsonObject> results;
      qint64 lastSent = -1;
      int progressEvents = 0;
      for (const QJsonObject& e : events) {
        if (e["target"] != target) continue;
        if (e["event"] == "line") lines << e["text"].toString();
        if (e["event"] == "result") results << e;
        if (e["event"] == "progress") {
          ++progressEvents;
          EXPECT_EQ(e["total"].toInt(), 5000);
          EXPECT_GE(e["sent"].toInt(), lastSent);
          lastSent = e["sent"].toInt();
          EXPECT_FALSE(e["stage"].toString().isEmpty());
        }
      }
      ASSERT_EQ(results.size(), 1);
      const QJsonObject& result = results[0];
      // A few progress events a second at most.
      EXPECT_LE(progressEvents, int(result["seconds"].toDouble() * 4) + 3);
      const bool ok = d != 2;
      EXPECT_EQ(result["ok"].toBool(), ok);
      EXPECT_EQ(result["code"].toInt(), ok ? 0 : 9);
      EXPECT_EQ(result["stage"].toString(), ok ? "done" : "blocks");
      EXPECT_EQ(result["attempt"].toInt(), 1);
      EXPECT_TRUE(result["seconds"].isDouble());
      EXPECT_TRUE(result["cause"].isNull());
      if (ok) {
        EXPECT_EQ(Text(lines), Text(SuccessfulLanTranscript));
        EXPECT_EQ(lastSent, 5000);
      } else {
        EXPECT_EQ(lines.last(), "Error has occured #9");
      }
    }
  }
}

TEST_F(FleetTest, JsonCarriesTheBoxesOfTheChecks) {
  const TCliResult r = RunCli({"program", "--lang", "EN", "--json", "--lan", "127.0.0.1:5000",
                               File("s.bin", "QeQeQeQeQe")});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err.toStdString(), "");
  const QList<QJsonObject> events = ParseJsonLines(r.OutLines);
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0], (QJsonObject{{"event", "error"},
                                    {"target", QJsonValue::Null},
                                    {"text", "Chosen file is invalid!"}}));
  EXPECT_EQ(events[1]["text"], "No memory for new object");
}

// Ctrl+C stops every run as a single run stops; a target that had not begun
// counts as stopped too.
TEST_F(FleetTest, InterruptStopsEveryRun) {
  TDevsim sim({"--count", "3", "--block-write-ms", "300"}, false, 3);
  ASSERT_TRUE(sim.Started());
  QStringList args{"program", "--lang", "EN", "--jobs", "2"};
  for (int port : sim.Ports()) args << "--lan" << Lan(port);
  TCliCall call(args << File("fw.bin", MakeImage(100 * 1024, "VQN1")));
  QByteArray out;
  while (out.count("Sending data...") < 2 && call.Process().waitForReadyRead(15000))
    out += call.Process().readAllStandardOutput();
  ASSERT_TRUE(SignalChild(call.Process().processId(), SIGINT));
  TCliResult r = call.Finish();
  r.OutLines = QString::fromUtf8(out).split('\n') + r.OutLines;
  EXPECT_EQ(r.ExitCode, 130);
  for (int i = 0; i < 2; ++i) {
    const QStringList lines = LinesOf(r.OutLines, Lan(sim.Ports()[i]));
    ASSERT_GE(lines.size(), 3) << Text(r.OutLines);
    EXPECT_EQ(Text(lines.mid(lines.size() - 3)),
              Text(QStringList{"Programming stopped by the user"} + FailureTail(50)));
  }
  EXPECT_TRUE(LinesOf(r.OutLines, Lan(sim.Ports()[2])).isEmpty());
  EXPECT_EQ(r.OutLines.last(), "0 programmed, 0 failed, 3 stopped");
}

}  // namespace
