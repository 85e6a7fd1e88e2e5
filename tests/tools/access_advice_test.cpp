// An ordinary user who may not open the serial device, or may not send the
// ICMP echo, is told what to do about it. Run as root, the tests start
// vardel-cli as the user nobody.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include "support/tool_runner.h"

namespace {

// Runs vardel-cli as a user without root's rights against something this user may not open, and
// checks the exit status and the advice on stderr. RunCliAsOrdinaryUser makes each run. The
// fixture holds a temporary folder with a firmware file, into which Device puts the COM3 link that
// ProgramOverCom3 then names. The ICMP test uses a folder and a listening socket of its own and
// depends on the system's ping group range. Two of the three tests need root, since only root can
// change to another user, and are skipped without it.
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

struct TRun {
  // Stays -1 when the program does not finish in time, which no exit status can be.
  int exitCode = -1;
  QString err;
};

// vardel-cli in English, as nobody when the test runs as root.
TRun RunCliAsOrdinaryUser(const QStringList& args) {
  QProcess cli;
  if (::getuid() == 0) {
    // Runs in the child between fork and exec, so the test itself stays root. The groups and the
    // gid must go before the uid: once the process is nobody it may no longer change them. A step
    // that fails ends the child with 99, so vardel-cli is never started with root's rights.
    cli.setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)
        ::_exit(99);
    });
  }
  cli.start(ToolPath("vardel-cli"), QStringList{"program", "--lang", "EN"} + args);
  TRun run;
  if (!cli.waitForFinished(30000)) return run;
  run.exitCode = cli.exitCode();
  run.err = QString::fromLocal8Bit(cli.readAllStandardError());
  return run;
}

class AccessAdviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // nobody must reach the firmware file and the port links.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    firmware = WriteFile(dir, "fw.BIN", MakeImage(5000, "VQN1"));
    ::chmod(QFile::encodeName(firmware).constData(), 0644);
  }

  // A device file with the given mode and group, reached as COM3.
  QString Device(mode_t mode, gid_t group) {
    // An empty ordinary file serves as the device, since the open is to be refused by its mode
    // alone.
    const QString device = WriteFile(dir, "device", {});
    const QByteArray path = QFile::encodeName(device);
    // Root may give the file any group, but an ordinary user only one of their own, so a test that
    // also runs without root must pass its own group.
    EXPECT_EQ(::chown(path.constData(), ::getuid(), group), 0);
    EXPECT_EQ(::chmod(path.constData(), mode), 0);
    QFile::link(device, dir.filePath("COM3"));
    return device;
  }

  // Device must have been called first: COM3 is looked up in the fixture's folder, where Device
  // puts the link.
  TRun ProgramOverCom3() {
    return RunCliAsOrdinaryUser({"--com", "COM3", "--ports-folder", dir.path(), firmware});
  }

  QTemporaryDir dir;
  QString firmware;
};

TEST_F(AccessAdviceTest, DeviceOfAGroupNamesTheGroupToJoin) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run vardel-cli as another user";
  const group* dialout = ::getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group";
  // The file belongs to root, and nobody has dropped all extra groups, so only the last digit of
  // 0660 applies to it, and that grants nothing.
  const QString device = Device(0660, dialout->gr_gid);
  const TRun run = ProgramOverCom3();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.err.contains("Cannot open serial port COM3 (device " + device +
                               "): Permission denied. Only members of the group dialout may use "
                               "it: ask an administrator to add you with \"adduser nobody "
                               "dialout\", then log out and in again."))
      << run.err.toStdString();
}

TEST_F(AccessAdviceTest, DeviceOfNoGroupAsksForAccess) {
  // As root the test owns the file and nobody is refused by 0600. Without root vardel-cli runs as
  // the owner, so the owner's bits must be off as well. The group has no bits in either case, so
  // joining it would not help.
  const QString device = Device(::getuid() == 0 ? 0600 : 0000, ::getgid());
  const TRun run = ProgramOverCom3();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.err.contains("Cannot open serial port COM3 (device " + device +
                               "): Permission denied. The user "))
      << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("may not read and write it: ask an administrator for access."))
      << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("adduser")) << "no group would help";
}

// Whether the group may open datagram ICMP sockets.
bool GroupMayPing(gid_t group) {
  QFile range("/proc/sys/net/ipv4/ping_group_range");
  if (!range.open(QIODevice::ReadOnly)) return false;
  // The file holds the lowest and the highest group with white space between, which simplified()
  // makes one blank. "1 0" admits no group, as none is both at least 1 and at most 0; "0
  // 2147483647" admits 65534.
  const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
  return bounds.size() == 2 && bounds[0].toLongLong() <= group && group <= bounds[1].toLongLong();
}

TEST(EchoSocketAdvice, RefusedEchoSocketSaysHowToAllowIt) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run vardel-cli as a user without raw sockets";
  if (GroupMayPing(NoGroup)) GTEST_SKIP() << "every group may send the echo here";
  QTcpServer device;
  ASSERT_TRUE(device.listen(QHostAddress::LocalHost));
  QTemporaryDir dir;
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  const QString firmware = WriteFile(dir, "fw.BIN", MakeImage(5000, "VQN1"));
  ::chmod(QFile::encodeName(firmware).constData(), 0644);

  const TRun run = RunCliAsOrdinaryUser(
      {"--lan", QStringLiteral("127.0.0.1:%1").arg(device.serverPort()), firmware});
  EXPECT_NE(run.exitCode, 0);
  // The message is checked in parts, the last of which ends where the helper's path begins. The
  // group 65534 in the second part is NoGroup written out, so the two must change together.
  for (const QString& part :
       {QStringLiteral("Cannot send an ICMP echo request: the system allows neither a datagram "
                       "ICMP socket (Permission denied) nor a raw one (Operation not permitted)."),
        QStringLiteral("(net.ipv4.ping_group_range; none when the first is the larger), and this "
                       "user's group is 65534."),
        QStringLiteral("sysctl -w net.ipv4.ping_group_range='0 2147483647'"),
        QStringLiteral("An administrator gives the helper, and nothing else, the right to raw "
                       "sockets with \"setcap cap_net_raw+ep ")}) {
    EXPECT_TRUE(run.err.contains(part)) << run.err.toStdString();
  }
  // The capability goes to the helper alone, never to the loader: one setcap
  // line, and it names the helper.
  EXPECT_EQ(run.err.count("setcap "), 1) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("setcap cap_net_raw+ep " +
                                QFileInfo(ToolPath("vardel-cli")).canonicalFilePath()))
      << run.err.toStdString();
}

}  // namespace
