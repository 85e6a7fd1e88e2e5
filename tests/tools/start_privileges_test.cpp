// The window and vardel-cli run with no capability, whatever they were given:
// a copy with cap_net_raw+ep started by the user nobody empties its sets at
// once and goes on; a set-user-ID or set-group-ID copy refuses to start.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "support/tool_runner.h"

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

const QString Window = QStringLiteral(VARDEL_BINARY_DIR "/src/vardel");

// One line's value ("CapPrm:\t0000000000002000") of /proc/PID/status; empty
// once the process is gone.
QString StatusField(qint64 pid, const QString& name) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return QString();
  for (const QString& line : QString::fromLatin1(status.readAll()).split('\n'))
    if (line.startsWith(name + ':')) return line.mid(name.size() + 1).trimmed();
  return QString();
}

// A copy of `program` in a folder of its own that the user nobody may enter,
// given `privilege`: "cap" (cap_net_raw+ep), "setuid" or "setgid" (owner and
// group root).
QString PrivilegedCopy(const QTemporaryDir& dir, const QString& program, const char* privilege) {
  const QString copy = dir.filePath(QFileInfo(program).fileName());
  EXPECT_TRUE(QFile::copy(program, copy)) << program.toStdString();
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  const QByteArray path = QFile::encodeName(copy);
  if (QByteArray(privilege) == "cap") {
    ::chmod(path.constData(), 0755);
    EXPECT_EQ(std::system(("setcap cap_net_raw+ep " + path).constData()), 0);
  }
  if (QByteArray(privilege) == "setuid") ::chmod(path.constData(), 04755);
  if (QByteArray(privilege) == "setgid") ::chmod(path.constData(), 02755);
  return copy;
}

// The program started as the user nobody, ended at the test's end.
struct TNobodyProcess {
  QProcess process;
  TNobodyProcess(const QString& program, const QStringList& args, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)
        ::_exit(99);
    });
    process.start(program, args);
  }
  ~TNobodyProcess() {
    process.kill();
    process.waitForFinished(30000);
  }
};

// Reads the capability sets of the running process until both its permitted
// and its effective set are empty, for up to 20 s; the sets last read.
QString SetsOnceEmpty(qint64 pid) {
  QString sets;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    sets = QStringLiteral("CapPrm %1 CapEff %2 CapInh %3 CapAmb %4")
               .arg(StatusField(pid, "CapPrm"), StatusField(pid, "CapEff"),
                    StatusField(pid, "CapInh"), StatusField(pid, "CapAmb"));
    if (sets ==
        "CapPrm 0000000000000000 CapEff 0000000000000000 CapInh 0000000000000000 "
        "CapAmb 0000000000000000")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return sets;
}

// A pseudo-terminal that never answers: a COM run to it waits for the type
// reply, long enough to look at the running program.
struct TSilentTerminal {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  QString slave;
  TSilentTerminal() {
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = QString::fromLocal8Bit(::ptsname(master));
    ::chmod(QFile::encodeName(slave).constData(), 0666);
  }
  ~TSilentTerminal() {
    if (master >= 0) ::close(master);
  }
};

TEST(StartPrivileges, ProgramsGivenTheCapabilityRunWithoutIt) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root: file capabilities and the user nobody";
  QTemporaryDir dir;
  QTemporaryDir home;
  ASSERT_TRUE(dir.isValid() && home.isValid());
  ::chmod(QFile::encodeName(home.path()).constData(), 0777);
  const QString firmware = WriteFile(dir, "fw.BIN", MakeImage(5000, "VQN1"));
  ::chmod(QFile::encodeName(firmware).constData(), 0644);
  TSilentTerminal terminal;
  ASSERT_FALSE(terminal.slave.isEmpty());

  struct Case {
    const char* Name;
    QString Program;
    QStringList Args;
  } const cases[] = {
      {"vardel-cli in a COM run",
       ToolPath("vardel-cli"),
       {"program", "--lang", "EN", "--com", terminal.slave, firmware}},
      {"the window", Window, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir copies;
    const QString copy = PrivilegedCopy(copies, c.Program, "cap");
    TNobodyProcess started(copy, c.Args, home.path());
    ASSERT_TRUE(started.process.waitForStarted(30000));
    const qint64 pid = started.process.processId();
    EXPECT_EQ(SetsOnceEmpty(pid),
              "CapPrm 0000000000000000 CapEff 0000000000000000 CapInh "
              "0000000000000000 CapAmb 0000000000000000");
    EXPECT_EQ(StatusField(pid, "Uid"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(started.process.state(), QProcess::Running) << "it went on once it had dropped them";
  }
}

TEST(StartPrivileges, SetUserIdOrSetGroupIdCopiesRefuseToStart) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root: files owned by root and the user nobody";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  struct Case {
    const char* Privilege;
    QString Program;
    QString Name;
  } const cases[] = {
      {"setuid", ToolPath("vardel-cli"), "vardel-cli"},
      {"setgid", ToolPath("vardel-cli"), "vardel-cli"},
      {"setuid", Window, "vardel"},
      {"setgid", Window, "vardel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name.toStdString() + " " + c.Privilege);
    QTemporaryDir copies;
    TNobodyProcess started(PrivilegedCopy(copies, c.Program, c.Privilege), {"--version"},
                           home.path());
    ASSERT_TRUE(started.process.waitForFinished(30000));
    EXPECT_EQ(started.process.exitCode(), 2);
    EXPECT_EQ(started.process.readAllStandardOutput(), "") << "the version is not printed";
    EXPECT_EQ(QString::fromLocal8Bit(started.process.readAllStandardError()),
              c.Name + ": refuses to run as a set-user-ID or set-group-ID program\n");
  }
}

}  // namespace
