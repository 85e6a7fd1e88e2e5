// The echo helper vardel-echo from outside: what it refuses, what it keeps of
// its privileges while it waits, how it answers, and the loader's client that
// starts it and ends it on a stop. The privileged cases need root: they run
// the helper in a network namespace of their own, as root, as the user nobody
// with cap_net_raw, and as nobody through a set-user-ID root copy.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "links/icmp_echo.h"
#include "links/stop_signal.h"
#include "support/own_network.h"
#include "support/signal_child.h"

namespace {

const QString Helper = QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-echo");
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

#define SKIP_UNLESS_ROOT() \
  if (::getuid() != 0) GTEST_SKIP() << "needs root: a network namespace of its own, other users"

// Runs `body` in a network namespace of its own, failing the test when the
// namespace cannot be made.
void InOwnNetwork(bool silent, const std::function<void()>& body) {
  std::string error;
  TOwnNetwork network;
  network.silent = silent;
  if (!network.Run(body, &error)) ADD_FAILURE() << error;
}

// The helper's process, started as the user and group given (fork, then the
// ids, then exec), its stdout on a pipe.
struct TStartedHelper {
  pid_t pid = -1;
  int out = -1;

  TStartedHelper(const QString& path, const QStringList& arguments, uid_t uid, gid_t gid) {
    std::vector<QByteArray> words{QFile::encodeName(path)};
    for (const QString& a : arguments) words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(ends[1], STDOUT_FILENO);
      if (uid != ::getuid() &&
          (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        ::_exit(99);
      char* noEnvironment[] = {nullptr};
      ::execve(argv[0], argv.data(), noEnvironment);
      ::_exit(98);
    }
    ::close(ends[1]);
    out = ends[0];
  }
  ~TStartedHelper() {
    if (pid > 0) {
      SignalChildProcess(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  // Its exit status and its output, once it has ended.
  int Finish(QByteArray* output) {
    char chunk[256];
    ssize_t got;
    while ((got = ::read(out, chunk, sizeof chunk)) > 0) output->append(chunk, int(got));
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The value of one line ("CapEff:\t0000...") of /proc/PID/status.
std::string StatusField(pid_t pid, const QByteArray& name) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(name + ':')) return line.mid(name.size() + 1).simplified().toStdString();
  return {};
}

// A copy of the helper that the user nobody may run: a folder of mode 0755
// below /tmp, the file 0755, then `privilege` ("cap", "setuid" or nothing).
QString HelperCopy(const QTemporaryDir& dir, const QString& privilege) {
  const QString copy = dir.filePath("vardel-echo");
  EXPECT_TRUE(QFile::copy(Helper, copy));
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  ::chmod(QFile::encodeName(copy).constData(), 0755);
  if (privilege == "cap") {
    EXPECT_EQ(std::system(("setcap cap_net_raw+ep " + copy.toStdString()).c_str()), 0);
  }
  if (privilege == "setuid") ::chmod(QFile::encodeName(copy).constData(), 04755);
  return copy;
}

TEST(EchoHelper, RefusesBadArgumentsBeforeSendingAnything) {
  SKIP_UNLESS_ROOT();
  const QStringList cases[] = {
      {},
      {"127.0.0.1"},
      {"127.0.0.1", "500", "extra"},
      {"127.0.0.1", "500", ""},
      {"localhost", "500"},
      {"127.0.0.1\nreply from 127.0.0.1", "500"},
      {"127.0.0.1", "500\n"},
      {"", "500"},
      {"127.0.0.1", ""},
      {"255.255.255.255", "500"},
      {"224.0.0.1", "500"},
      {"239.255.255.250", "500"},
      {"0.0.0.0", "500"},
      {"127.0.0.1", "0"},
      {"127.0.0.1", "10001"},
      {"127.0.0.1", "-5"},
      {"127.0.0.1", "+5"},
      {"127.0.0.1", "5e2"},
      {"127.0.0.1", " 500"},
      {"127.0.0.1", "99999999999999999999"},
      {"0x7f.0.0.1", "500"},
      {"127.1", "500"},
      {"127.0.0.1.", "500"},
      {"127.0.0.256", "500"},
      {"1.2.3.0004", "500"},
      {"::1", "500"},
  };
  InOwnNetwork(false, [&] {
    ASSERT_EQ(TOwnNetwork::OutEchos(), 0);
    for (const QStringList& arguments : cases) {
      SCOPED_TRACE(("vardel-echo \"" + arguments.join("\" \"") + "\"").toStdString());
      TStartedHelper helper(Helper, arguments, ::getuid(), ::getgid());
      QByteArray output;
      EXPECT_EQ(helper.Finish(&output), 2);
      EXPECT_EQ(output.count('\n'), 1) << "one line: " << output.constData();
      EXPECT_GT(output.size(), 10) << "a reason: " << output.constData();
    }
    EXPECT_EQ(TOwnNetwork::OutEchos(), 0) << "a refused call sent a request";

    // The counter does count the helper's request: a good call moves it.
    TStartedHelper good(Helper, {"127.0.0.1", "2000"}, ::getuid(), ::getgid());
    QByteArray output;
    EXPECT_EQ(good.Finish(&output), 0) << output.constData();
    EXPECT_EQ(TOwnNetwork::OutEchos(), 1);
  });
}

// While it waits for a reply that never comes (its request is out, so it has
// read its arguments), the helper holds no capability in any set, may gain
// none, and has only its real ids, however it was given its privilege.
TEST(EchoHelper, HoldsNoPrivilegeOnceItHasSentItsRequest) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* Name;
    const char* Privilege;
    uid_t Uid;
    gid_t Gid;
    const char* Ids;
  } const cases[] = {
      {"root", "", 0, 0, "0 0 0 0"},
      {"nobody with cap_net_raw+ep", "cap", Nobody, NoGroup, "65534 65534 65534 65534"},
      {"nobody through set-user-ID root", "setuid", Nobody, NoGroup, "65534 65534 65534 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString copy = HelperCopy(dir, c.Privilege);
    InOwnNetwork(true, [&] {
      TStartedHelper helper(copy, {"127.0.0.1", "10000"}, c.Uid, c.Gid);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (TOwnNetwork::OutEchos() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(TOwnNetwork::OutEchos(), 1) << "the request never went out";
      for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(StatusField(helper.pid, set), "0000000000000000") << set;
      EXPECT_EQ(StatusField(helper.pid, "NoNewPrivs"), "1");
      EXPECT_EQ(StatusField(helper.pid, "Uid"), c.Ids);
      EXPECT_EQ(StatusField(helper.pid, "Gid"), c.Ids);
    });
  }
}

// Whether a process of the user nobody may take descriptor `fd` of process
// `pid` with pidfd_getfd(): 0 when it may, the errno otherwise.
int TakeDescriptorAsNobody(pid_t pid, int fd) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)
      ::_exit(250);
    const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) ::_exit(251);
    ::_exit(::syscall(SYS_pidfd_getfd, handle, fd, 0) >= 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The descriptor of the process's one socket (the numbers below it depend on
// what the test program inherited), -1 when it has none.
int SocketOf(pid_t pid) {
  for (int fd = 0; fd < 1024; ++fd) {
    char target[64] = {};
    const QByteArray link = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toLatin1();
    if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
        QByteArray(target).startsWith("socket:"))
      return fd;
  }
  return -1;
}

// Waits until the namespace has sent `count` echo requests.
bool WaitForEchos(long count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (TOwnNetwork::OutEchos() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return TOwnNetwork::OutEchos() >= count;
}

// Run as the user nobody with the capability, the helper keeps its raw
// socket to itself while it waits: another process of the same user cannot
// take it, whether the kernel gave the capability on exec (the file's) or a
// caller that held it and kept it across the change of user (setpriv's
// ambient set, which leaves a process dumpable unless it says otherwise).
TEST(EchoHelper, NoProcessOfItsUserTakesItsSocket) {
  SKIP_UNLESS_ROOT();
  QTemporaryDir capDir;
  QTemporaryDir plainDir;
  const QString withCap = HelperCopy(capDir, "cap");
  const QString plain = HelperCopy(plainDir, "");
  struct Case {
    const char* Name;
    QString Program;
    QStringList Arguments;
    uid_t Uid;
  } const cases[] = {
      {"nobody runs the copy with cap_net_raw+ep", withCap, {"127.0.0.1", "10000"}, Nobody},
      {"setpriv keeps cap_net_raw for nobody",
       QStringLiteral("/usr/bin/setpriv"),
       {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+net_raw",
        "--ambient-caps=+net_raw", plain, "127.0.0.1", "10000"},
       ::getuid()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    InOwnNetwork(true, [&] {
      TStartedHelper helper(c.Program, c.Arguments, c.Uid, NoGroup);
      ASSERT_TRUE(WaitForEchos(1)) << "the request never went out";
      EXPECT_EQ(StatusField(helper.pid, "Uid"), "65534 65534 65534 65534");
      const int socket = SocketOf(helper.pid);
      ASSERT_GE(socket, 0) << "the helper holds no socket";
      EXPECT_EQ(TakeDescriptorAsNobody(helper.pid, socket), EPERM);
    });
  }
}

// A raw ICMP socket of the test's own in the helper's namespace: it sees the
// helper's request and sends replies from any local address.
class TIcmpPeer {
 public:
  TIcmpPeer() : fd_(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)) {}
  ~TIcmpPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }

  // The ICMP part (header and payload) of the first echo request seen.
  QByteArray NextRequest() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      char got[1500];
      const ssize_t length = ::recv(fd_, got, sizeof got, 0);
      if (length < ssize_t(sizeof(iphdr))) continue;
      const int ipLength = (got[0] & 0x0F) * 4;
      if (length > ipLength && quint8(got[ipLength]) == ICMP_ECHO)
        return QByteArray(got + ipLength, int(length) - ipLength);
    }
    return QByteArray();
  }

  // Sends `icmp` (its checksum filled in here) from `from` to `to`.
  bool Send(QByteArray icmp, const char* from, const char* to) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return false;
    icmp[2] = icmp[3] = 0;
    quint32 sum = 0;
    for (int i = 0; i + 1 < icmp.size(); i += 2)
      sum += quint32(quint8(icmp[i]) << 8 | quint8(icmp[i + 1]));
    if (icmp.size() % 2) sum += quint32(quint8(icmp[icmp.size() - 1]) << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    icmp[2] = char(~sum >> 8);
    icmp[3] = char(~sum);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    ::inet_pton(AF_INET, to, &destination.sin_addr);
    return ::sendto(fd_, icmp.constData(), size_t(icmp.size()), 0,
                    reinterpret_cast<sockaddr*>(&destination), sizeof destination) == icmp.size();
  }

 private:
  int fd_;
};

// The helper takes the reply to its own request only: one from the address
// it asked, carrying back its identifier, sequence and whole payload. A reply
// from another address, or one that keeps everything but the payload's last
// byte, leaves it waiting until it answers that none came; the faithful copy
// shows the peer's replies do reach it.
TEST(EchoHelper, TakesOnlyTheReplyToItsOwnRequest) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* Name;
    const char* From;
    bool KeepPayload;
    int Status;
  } const cases[] = {
      {"a faithful reply from the address asked", "127.0.0.1", true, EchoHelperReply},
      {"a faithful reply from another address", "127.0.0.9", true, EchoHelperNoReply},
      {"a reply from the address asked without the token", "127.0.0.1", false, EchoHelperNoReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    InOwnNetwork(true, [&] {
      TIcmpPeer peer;
      ASSERT_TRUE(peer.Valid());
      TStartedHelper helper(Helper, {"127.0.0.1", "3000"}, ::getuid(), ::getgid());
      QByteArray reply = peer.NextRequest();
      ASSERT_GT(reply.size(), 8) << "the helper's request never came";
      reply[0] = char(ICMP_ECHOREPLY);
      if (!c.KeepPayload) reply[reply.size() - 1] = char(reply[reply.size() - 1] ^ 0x5A);
      ASSERT_TRUE(peer.Send(reply, c.From, "127.0.0.1"));
      QByteArray output;
      EXPECT_EQ(helper.Finish(&output), c.Status) << output.constData();
      if (c.Status == EchoHelperNoReply) {
        EXPECT_EQ(output, "no reply from 127.0.0.1 within 3000 ms\n");
      }
    });
  }
}

// The payload's token differs from call to call: no reply can be made in
// advance.
TEST(EchoHelper, EachRequestCarriesATokenOfItsOwn) {
  SKIP_UNLESS_ROOT();
  QList<QByteArray> payloads;
  for (int call = 0; call < 2; ++call) {
    InOwnNetwork(true, [&] {
      TIcmpPeer peer;
      ASSERT_TRUE(peer.Valid());
      TStartedHelper helper(Helper, {"127.0.0.1", "200"}, ::getuid(), ::getgid());
      payloads << peer.NextRequest().mid(8);
      QByteArray output;
      EXPECT_EQ(helper.Finish(&output), EchoHelperNoReply) << output.constData();
    });
  }
  ASSERT_EQ(payloads.size(), 2);
  EXPECT_GE(payloads[0].size(), 16);
  EXPECT_EQ(payloads[0].size(), payloads[1].size());
  EXPECT_NE(payloads[0], payloads[1]);
}

// Exit status and line for a reply, for silence, and for a user who may not
// open a raw socket; the loader's client reads both.
TEST(EchoHelper, AnswersThroughItsExitStatusAndOneLine) {
  SKIP_UNLESS_ROOT();
  InOwnNetwork(false, [] {
    const TEchoHelperRun run = RunEchoHelper(Helper, {"127.0.0.1", "2000"}, 7000, nullptr);
    EXPECT_EQ(run.Outcome, TEchoHelperRun::Answered);
    EXPECT_EQ(run.ExitStatus, EchoHelperReply);
    EXPECT_TRUE(run.Line.startsWith("reply from 127.0.0.1 in ")) << run.Line.toStdString();
  });
  InOwnNetwork(true, [] {
    const auto start = std::chrono::steady_clock::now();
    const TEchoHelperRun run = RunEchoHelper(Helper, {"127.0.0.1", "300"}, 5300, nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.ExitStatus, EchoHelperNoReply);
    EXPECT_EQ(run.Line, "no reply from 127.0.0.1 within 300 ms");
    EXPECT_GE(took, std::chrono::milliseconds(300));
  });
  QTemporaryDir dir;
  const QString copy = HelperCopy(dir, "");
  TStartedHelper helper(copy, {"127.0.0.1", "500"}, Nobody, NoGroup);
  QByteArray output;
  EXPECT_EQ(helper.Finish(&output), EchoHelperNoSocket);
  EXPECT_EQ(output, "no raw ICMP socket: Operation not permitted\n");

  const TEchoHelperRun missing =
      RunEchoHelper(dir.filePath("no-such-helper"), {"127.0.0.1", "500"}, 1000, nullptr);
  EXPECT_EQ(missing.Outcome, TEchoHelperRun::Failed);
  EXPECT_EQ(missing.StartError, ENOENT);
}

// The children of this process that are still there (not yet reaped).
int ChildrenOfThisProcess() {
  int children = 0;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    entry.toInt(&number);
    if (!number) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (after.size() > 1 && after[1].toInt() == ::getpid()) ++children;
  }
  return children;
}

// A stop during the wait ends the helper at once, and the echo call ends
// with TRunStopped; a stop that came before sends nothing.
TEST(EchoHelper, StopEndsTheWaitingHelper) {
  SKIP_UNLESS_ROOT();
  InOwnNetwork(true, [] {
    TStopSignal stop;
    // The stop comes once the helper's request is out, in its wait, however
    // long a busy machine takes to start it.
    std::thread stopper([&] {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (TOwnNetwork::OutEchos() < 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop.Request();
    });
    const auto start = std::chrono::steady_clock::now();
    const TEchoHelperRun run = RunEchoHelper(Helper, {"127.0.0.1", "10000"}, 15000, &stop);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(run.Outcome, TEchoHelperRun::Stopped);
    // A helper left to wait out its 10 s ends no sooner than 10 s after the
    // call began; a stopped one ends well before.
    EXPECT_LT(took, std::chrono::seconds(10)) << "the helper waited out its time";
    EXPECT_EQ(ChildrenOfThisProcess(), 0) << "the helper outlived the stop";
    EXPECT_EQ(TOwnNetwork::OutEchos(), 1);

    TStopSignal already;
    already.Request();
    EXPECT_THROW(SendEchoRequest("127.0.0.1", 2000, &already), TRunStopped);
    EXPECT_EQ(TOwnNetwork::OutEchos(), 1);
  });
}

// The stop form of the loader's own echo cuts short its socket's wait too.
TEST(EchoHelper, StopEndsTheSocketsWait) {
  SKIP_UNLESS_ROOT();
  InOwnNetwork(true, [] {
    TStopSignal stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.Request();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(SendEchoRequest("127.0.0.1", 10000, &stop), TRunStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    stopper.join();
    EXPECT_FALSE(SendEchoRequest("127.0.0.1", 200, nullptr)) << "the namespace is silent";
  });
}

TEST(EchoHelper, PathIsTheOneBesideTheProgramOrTheInstalledOne) {
  // The test program lies in the build tree's tests/ folder, with no helper
  // beside it or in ../libexec/vardel/: the configured, installed path.
  EXPECT_EQ(EchoHelperPath(), QStringLiteral(VARDEL_ECHO_HELPER_INSTALLED));
}

}  // namespace
