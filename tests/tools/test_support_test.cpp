// The tests' own helpers for ports and child processes: a line of simulated
// devices and a refused port keep their ports from every other program of the
// machine, and a child is never signalled through an id that is not its own.

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "support/child_signal.h"
#include "support/closed_port.h"
#include "support/tool_runner.h"

namespace {

// A socket of "another program" on 127.0.0.1:port; -1 when it could not
// have the port.
int TakePort(int port, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(quint16(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      (listen && ::listen(fd, 4) != 0)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A line closes its port while its jig is empty. Another program that takes
// that port on 127.0.0.1 meanwhile (as a connection of any test beside this
// one can, its local port from the same range) must not keep the device off
// its jig.
TEST(TestSupport, ALineKeepsItsPortWhileAnotherProgramHoldsItOn127001) {
  TDevsim sim({"--line", "1", "--arrive", "1500", "--stay", "20000"});
  ASSERT_TRUE(sim.Started());
  // When it cannot be had, some other program holds it there already.
  const int other = TakePort(sim.Port(), true);
  ASSERT_TRUE(other >= 0 || errno == EADDRINUSE) << ::strerror(errno);
  const QString arrived = sim.ReadLine(30000);
  ASSERT_EQ(arrived, "ARRIVE 1") << sim.TranscriptSoFar().toStdString();
  QTemporaryDir dir;
  const TCliResult r = RunCli({"program", "--lang", "EN", "--lan", sim.Target(),
                               WriteFile(dir, "fw.bin", MakeImage(5000, "VQN1"))});
  if (other >= 0) ::close(other);
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString() << sim.TranscriptSoFar().toStdString();
  EXPECT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
}

TEST(TestSupport, AClosedPortRefusesConnectionsAndNobodyElseTakesIt) {
  const TClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  EXPECT_EQ(TakePort(closed.Port(), false), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(quint16(closed.Port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(fd);
}

// kill(0, ...) would reach ctest and every test beside this one, kill(-1, ...)
// every process of the user: neither is a child. Asked with the null signal
// 0, which kill() checks and sends to nobody, so that a helper that let one
// through would touch no process (and kill() would report success).
TEST(TestSupport, SignallingRefusesAnIdThatIsNoChilds) {
  constexpr int Nothing = 0;
  std::string why;
  for (const qint64 pid : {qint64(0), qint64(-1)}) {
    EXPECT_FALSE(SignalChildProcess(pid, Nothing, &why));
    EXPECT_NE(why.find("no child"), std::string::npos) << why;
    EXPECT_NONFATAL_FAILURE(SignalChild(pid, Nothing), "no child to signal");
  }
  // A child that has ended: QProcess gives 0 as its id.
  QProcess child;
  child.start("/bin/true");
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.processId(), 0);
  EXPECT_NONFATAL_FAILURE(SignalChild(child.processId(), Nothing), "no child to signal");
  // A running one is signalled.
  child.start("/bin/sleep", {"60"});
  ASSERT_TRUE(child.waitForStarted(30000));
  EXPECT_TRUE(SignalChild(child.processId(), SIGTERM));
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

}  // namespace
