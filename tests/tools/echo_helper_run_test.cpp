// An ordinary user on a system that keeps the kernel's default
// ping_group_range ("1 0": no group may open a datagram ICMP socket) runs a
// LAN run with vardel-cli: without a privileged helper the run stops at the
// echo with a text naming the helper and the setcap line for it; once the
// helper has cap_net_raw, the same user programs the device. The run happens
// in a network namespace of its own (where the default range holds whatever
// the host's is), as the user nobody, with copies of vardel-cli and the helper
// side by side in a folder of their own (the loader looks beside itself).

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include "support/own_network.h"
#include "support/tool_runner.h"

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

struct TUserRun {
  int exitCode = -1;
  QString out;
  QString err;
};

TUserRun RunAsNobody(const QString& program, const QStringList& args) {
  QProcess process;
  process.setChildProcessModifier([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)
      ::_exit(99);
  });
  process.start(program, args);
  TUserRun run;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

QString CopyFile(const QString& from, const QString& to, mode_t mode) {
  EXPECT_TRUE(QFile::copy(from, to)) << to.toStdString();
  ::chmod(QFile::encodeName(to).constData(), mode);
  return to;
}

QString RangeInForce() {
  QFile range("/proc/sys/net/ipv4/ping_group_range");
  return range.open(QIODevice::ReadOnly) ? QString::fromLatin1(range.readAll()).simplified()
                                         : QString();
}

TEST(EchoHelperRun, OrdinaryUserProgramsOnceTheHelperHasTheCapability) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root: a network namespace of its own and the user nobody";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  const QString cli = CopyFile(ToolPath("vardel-cli"), dir.filePath("vardel-cli"), 0755);
  const QString helper = dir.filePath("vardel-echo");
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString firmware = WriteFile(dir, "fw.BIN", image);
  ::chmod(QFile::encodeName(firmware).constData(), 0644);
  const QString received = dir.filePath("received.bin");

  std::string error;
  const bool ran = TOwnNetwork().Run(
      [&] {
        ASSERT_EQ(RangeInForce(), "1 0") << "a fresh namespace keeps the kernel's default";
        TDevsim sim({"--type", "VQN1", "--out", received});
        ASSERT_TRUE(sim.Started());
        const QStringList args = {
            "program", "--lang", "EN", "--lan", QStringLiteral("127.0.0.1:%1").arg(sim.Port()),
            firmware};

        // No helper anywhere the copy of vardel-cli looks: the box says it is
        // missing from the installed place (unless this machine has it).
        const QString installed = QStringLiteral(VARDEL_ECHO_HELPER_INSTALLED);
        if (!QFile::exists(installed)) {
          const TUserRun missing = RunAsNobody(cli, args);
          EXPECT_NE(missing.exitCode, 0);
          EXPECT_TRUE(missing.err.contains(" The echo helper " + installed +
                                           " is missing (No such file or directory)"))
              << missing.err.toStdString();
        }

        CopyFile(ToolPath("vardel-echo"), helper, 0755);
        const TUserRun refused = RunAsNobody(cli, args);
        EXPECT_NE(refused.exitCode, 0);
        for (const QString& part :
             {QStringLiteral("Cannot send an ICMP echo request: the system allows neither a "
                             "datagram ICMP socket (Permission denied) nor a raw one (Operation "
                             "not permitted)."),
              QStringLiteral("Datagram ICMP sockets are open to the groups 1 to 0"),
              " The echo helper " + helper +
                  " could not send it either (no raw ICMP socket: Operation not permitted).",
              "\"setcap cap_net_raw+ep " + helper + "\""}) {
          EXPECT_TRUE(refused.err.contains(part)) << refused.err.toStdString();
        }

        ASSERT_EQ(std::system(("setcap cap_net_raw+ep " + helper.toStdString()).c_str()), 0);
        const TUserRun programmed = RunAsNobody(cli, args);
        EXPECT_EQ(programmed.exitCode, 0) << programmed.err.toStdString();
        EXPECT_TRUE(programmed.out.contains("Task accomplished") ||
                    programmed.err.contains("Task accomplished"))
            << programmed.out.toStdString() << programmed.err.toStdString();
        ASSERT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
        QFile arrived(received);
        ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
        EXPECT_TRUE(arrived.readAll() == image);
      },
      &error);
  EXPECT_TRUE(ran) << error;
}

}  // namespace
