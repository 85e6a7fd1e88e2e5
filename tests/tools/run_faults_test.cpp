// vardel-cli where the platform gets in the way: a platform error inside a
// run carries the system's words as its cause; fleets within the process's
// descriptor and thread limits; Ctrl+C during the file check keeps the device
// out of its bootloader.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <functional>

#include "support/child_signal.h"
#include "support/tool_runner.h"

namespace {

QString Lan(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// A real device has a processor of its own; a simulated one shares the
// machine with the program, and on a busy machine may react late. Raising its
// threads' priority (root only; otherwise it stays as it is) lets it react
// in time, as a device would, to what the program does within fixed waits.
void AheadOfTheLoad(const TDevsim& sim) {
  if (::geteuid() != 0) return;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(sim.Pid());
  for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    ::setpriority(PRIO_PROCESS, id_t(thread.toInt()), -10);
}

// vardel-cli in a child whose limits (and user) `prepare` sets before it
// starts.
TCliResult RunCliLimited(const QStringList& args, const std::function<void()>& prepare) {
  return RunCli(args, QProcessEnvironment::systemEnvironment(), prepare, 240000);
}

QList<QJsonObject> JsonEvents(const QStringList& lines) {
  QList<QJsonObject> events;
  for (const QString& line : lines) events << QJsonDocument::fromJson(line.toUtf8()).object();
  return events;
}

QJsonObject ResultOf(const QList<QJsonObject>& events) {
  for (const QJsonObject& e : events)
    if (e["event"] == "result") return e;
  return {};
}

class RunFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Image(int size = 5000) {
    return WriteFile(dir_, QStringLiteral("fw.bin"), MakeImage(size, "VQN1"));
  }
  // COM3 of a ports folder of our own leads to the path.
  QStringList ComTarget(const QString& ptyPath) {
    QDir(dir_.path()).mkpath(QStringLiteral("ports"));
    QFile::remove(dir_.filePath(QStringLiteral("ports/COM3")));
    QFile::link(ptyPath, dir_.filePath(QStringLiteral("ports/COM3")));
    return {"--com", "COM3", "--ports-folder", dir_.filePath(QStringLiteral("ports"))};
  }
  // A targets file of every device of the simulator, up to `count`.
  QString TargetsFile(const TDevsim& sim, int count) {
    QByteArray lines;
    for (int i = 0; i < count; ++i) lines += "lan " + Lan(sim.Ports()[i]).toLatin1() + "\n";
    return WriteFile(dir_, QStringLiteral("targets-%1.txt").arg(count), lines);
  }
  QTemporaryDir dir_;
};

// After the boot switch the device takes no further connection (on a serial
// line: its pseudo-terminal goes away): #999, the log as before, and the
// system's words in the result.
TEST_F(RunFaultsTest, PlatformErrorAfterTheBootSwitchCarriesItsCause) {
  for (const bool com : {false, true}) {
    SCOPED_TRACE(com ? "COM" : "LAN");
    // The device must be gone when the program tries again 500 ms after the
    // boot switch. The simulator unplugs it before it acknowledges the
    // switch (on a serial line: the adapter's link goes, while the open line
    // still carries the acknowledgement), so that a simulator the machine
    // runs late cannot be found there still.
    const QString link = dir_.filePath(QStringLiteral("usb-adapter"));
    QStringList faultArgs{"--fault", "refuse-reconnect"};
    if (com) faultArgs << "--link" << link;
    TDevsim sim(faultArgs, com);
    ASSERT_TRUE(sim.Started());
    AheadOfTheLoad(sim);
    const QStringList target = com ? ComTarget(link) : QStringList{"--lan", sim.Target()};
    const TCliResult r =
        RunCli(QStringList{"program", "--lang", "EN", "--json"} + target + QStringList{Image()});
    EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
    const QList<QJsonObject> events = JsonEvents(r.OutLines);
    ASSERT_GE(events.size(), 3);
    // The log's last line; a progress report held back by its pacing may
    // still come between it and the result.
    QJsonObject lastLine;
    for (const QJsonObject& e : events)
      if (e["event"] == "line") lastLine = e;
    EXPECT_EQ(lastLine["text"], "Error has occured #999") << r.OutLines.join('\n').toStdString();
    const QJsonObject result = ResultOf(events);
    EXPECT_EQ(result["code"].toInt(), 999);
    EXPECT_EQ(result["stage"], "reconnecting");
    const QString cause = result["cause"].toString();
    if (com) {
      EXPECT_TRUE(cause.startsWith("Cannot open serial port COM3 (device ")) << cause.toStdString();
      EXPECT_TRUE(cause.contains("No such file or directory")) << cause.toStdString();
    } else {
      EXPECT_EQ(cause, "Connection refused");
    }
  }
}

struct TLimitCase {
  const char* name;
  rlim_t soft, hard;
  int targets;
  int jobs;     // 0: the default
  bool warned;  // --jobs lowered, with one warning
};

// A thousand simulated devices at the descriptor limit desktops give a
// process: without a bound every target had its thread and its descriptors
// at once, and the call aborted or lost devices. The soft limit is raised to
// the hard one at start; an explicit --jobs beyond the room is lowered with
// one warning. Tiny images: the call takes the reconnection's fixed waits
// about nine times over.
TEST_F(RunFaultsTest, FleetsWithinTheDescriptorLimit) {
  TDevsim sim({"--count", "1000", "--keep-going"}, false, 1000);
  ASSERT_TRUE(sim.Started());
  ASSERT_EQ(sim.Ports().size(), 1000);
  const QString image = Image(200);
  const TLimitCase cases[] = {
      {"1000 targets, limit 1024, default jobs", 1024, 1024, 1000, 0, false},
      {"--jobs above the room", 1024, 1024, 150, 150, true},
      {"a low soft limit is raised", 64, 4096, 20, 20, false},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args{"program", "--lang", "EN", "--targets", TargetsFile(sim, c.targets)};
    if (c.jobs > 0) args << "--jobs" << QString::number(c.jobs);
    const rlimit limit{c.soft, c.hard};
    const TCliResult r =
        RunCliLimited(args << image, [limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    ASSERT_FALSE(r.OutLines.isEmpty());
    EXPECT_EQ(r.OutLines.last(),
              QStringLiteral("%1 programmed, 0 failed, 0 stopped").arg(c.targets));
    if (c.warned) {
      EXPECT_TRUE(r.Err.startsWith(
          QStringLiteral("vardel-cli: warning: --jobs %1 lowered to ").arg(c.jobs)))
          << r.Err.toStdString();
      EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
    } else {
      EXPECT_EQ(r.Err.toStdString(), "");
    }
  }
}

// A process that may make no thread (RLIMIT_NPROC, which binds only an
// unprivileged user): every target "could not begin" with the system's
// words, counted as failed, a summary, exit 1, no hang.
TEST_F(RunFaultsTest, NoThreadsLeftEveryTargetCouldNotBegin) {
  TDevsim sim({"--count", "3", "--keep-going"}, false, 3);
  ASSERT_TRUE(sim.Started());
  // The unprivileged user must reach the file.
  QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
  QStringList args{"program", "--lang", "EN", "--json", "--retries", "1"};
  for (int port : sim.Ports()) args << "--lan" << Lan(port);
  QElapsedTimer clock;
  clock.start();
  const TCliResult r = RunCliLimited(args << Image(), [] {
    if (::getuid() == 0) {
      const gid_t nobody = 65534;
      ::setgroups(1, &nobody);
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(77);
    }
    const rlimit one{1, 1};
    ::setrlimit(RLIMIT_NPROC, &one);
  });
  ASSERT_NE(r.ExitCode, 77) << "cannot become an unprivileged user";
  EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
  const QList<QJsonObject> events = JsonEvents(r.OutLines);
  int results = 0;
  for (const QJsonObject& e : events) {
    if (e["event"] != "result") continue;
    ++results;
    EXPECT_EQ(e["code"].toInt(), -2);
    EXPECT_EQ(e["cause"].toString(),
              "Cannot start a thread for the run: Resource temporarily unavailable");
  }
  EXPECT_EQ(results, 6) << "each target and its retry";
  ASSERT_FALSE(events.isEmpty());
  EXPECT_EQ(events.last()["event"], "summary");
  EXPECT_EQ(events.last()["failed"].toInt(), 3);
  EXPECT_LT(clock.elapsed(), 60000);
}

// Ctrl+C while a large file is being checked: the run ends stopped before it
// sends anything, so the COM device never leaves its application firmware
// for the bootloader. The signal goes once the loader has read a few MiB of
// the image, as /proc tells.
TEST_F(RunFaultsTest, InterruptDuringTheFileCheckSendsNothing) {
  QFile big(dir_.filePath(QStringLiteral("big.bin")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.write(MakeImage(4096, "VQN1"));
  ASSERT_TRUE(
      big.resize(qint64(192) << 20));  // the rest a hole: quick to make, slow enough to read
  big.close();
  struct {
    const char* name;
    QStringList args;
    QString lastLine;
  } const cases[] = {
      {"single run", {}, "Error has occured #50"},
      {"fleet of one", {"--json"}, "\"stopped\":1,"},
      {"fleet of two", {"--lan", "127.0.0.1:9"}, "0 programmed, 0 failed, 2 stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDevsim sim({"--verbose", "--lifetime", "2"}, true);
    ASSERT_TRUE(sim.Started());
    QProcess cli;
    cli.start(ToolPath("vardel-cli"), QStringList{"program", "--lang", "EN"} + c.args +
                                          ComTarget(sim.PtyPath()) + QStringList{big.fileName()});
    ASSERT_TRUE(cli.waitForStarted());
    QFile io(QStringLiteral("/proc/%1/io").arg(cli.processId()));
    bool signalled = false;
    QElapsedTimer clock;
    clock.start();
    while (!signalled && clock.elapsed() < 60000 && cli.state() == QProcess::Running) {
      if (!io.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = io.readAll();
      io.close();
      const int at = int(text.indexOf("rchar: "));
      if (at >= 0 && text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong() > (8 << 20)) {
        signalled = SignalChild(cli.processId(), SIGINT);
        if (!signalled) break;
      }
    }
    ASSERT_TRUE(signalled);
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 130);
    const QStringList out =
        QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_TRUE(out.last().contains(c.lastLine)) << out.last().toStdString();
    EXPECT_FALSE(out.join('\n').contains("Checking the device firmware"))
        << out.join('\n').toStdString();
    sim.WaitForExit(10000);
    EXPECT_FALSE(sim.Transcript().contains("<-")) << sim.Transcript().toStdString();
    EXPECT_FALSE(sim.ResultLine().contains(QRegularExpression("frames=[1-9]")))
        << sim.ResultLine().toStdString();
  }
}

}  // namespace
