#include "links/icmp_echo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "links/stop_signal.h"

namespace {

constexpr int PayloadSize = 32;

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Which groups the system lets open datagram ICMP sockets, beside this user's
// group: the first thing to compare when the echo is refused.
QString PingGroupsText() {
  QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QStringList bounds =
      QString::fromLatin1(file.readAll()).simplified().split(QLatin1Char(' '));
  if (bounds.size() != 2) return {};
  return QStringLiteral(
             " Datagram ICMP sockets are open to the groups %1 to %2 "
             "(net.ipv4.ping_group_range; none when the first is the larger), and "
             "this user's group is %3.")
      .arg(bounds[0], bounds[1])
      .arg(::getgid());
}

// One ICMP socket, closed on every path: a datagram one where the system
// allows it, a raw one otherwise, or none (Fd() < 0) with the two refusals.
class TIcmpSocket {
 public:
  TIcmpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd_ >= 0) return;
    datagramError_ = errno;
    fd_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd_ >= 0) {
      raw_ = true;
      return;
    }
    rawError_ = errno;
  }
  ~TIcmpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TIcmpSocket(const TIcmpSocket&) = delete;
  TIcmpSocket& operator=(const TIcmpSocket&) = delete;

  int Fd() const { return fd_; }
  // A raw socket hands over the IP header too, and sees every ICMP message
  // of the host; a datagram socket only the replies to its own requests.
  bool Raw() const { return raw_; }

  // Why neither socket could be opened, and what an administrator can do;
  // `helperText` tells how the helper fared.
  QString RefusalText(const QString& helperText) const {
    return QStringLiteral(
               "Cannot send an ICMP echo request: the system allows neither a datagram "
               "ICMP socket (%1) nor a raw one (%2).")
               .arg(SystemText(datagramError_), SystemText(rawError_)) +
           PingGroupsText() +
           QStringLiteral(
               " An administrator can let every group send pings with \"sysctl -w "
               "net.ipv4.ping_group_range='0 2147483647'\" (a file in /etc/sysctl.d/ "
               "keeps it across restarts).") +
           helperText;
  }

 private:
  int fd_ = -1;
  bool raw_ = false;
  int datagramError_ = 0;
  int rawError_ = 0;
};

struct TEchoPacket {
  icmphdr header;
  quint8 payload[PayloadSize];
};

quint16 InternetChecksum(const void* data, size_t length) {
  const auto* bytes = static_cast<const quint8*>(data);
  quint32 sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += quint32(bytes[i] << 8 | bytes[i + 1]);
  if (length % 2) sum += quint32(bytes[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(quint16(~sum));
}

// The token first, then a fixed pattern to the packet's 32 bytes.
TEchoPacket MakeRequest(const TEchoIdentity& identity) {
  TEchoPacket packet{};
  packet.header.type = ICMP_ECHO;
  packet.header.un.echo.id = htons(identity.Identifier);
  packet.header.un.echo.sequence = htons(identity.Sequence);
  std::memcpy(packet.payload, &identity.Token, sizeof identity.Token);
  for (int i = sizeof identity.Token; i < PayloadSize; ++i)
    packet.payload[i] = quint8('a' + i % 23);
  packet.header.checksum = InternetChecksum(&packet, sizeof packet);
  return packet;
}

// A raw socket is handed every ICMP message of the host. With many runs in
// flight each would queue everyone's replies and could drop its own when its
// buffer fills, so the kernel is told to keep only the reply to this request.
// Without the filter the check in IsEchoReplyTo still holds, so a kernel that
// refuses it is no error.
void KeepOnlyTheReply(int fd, const TEchoIdentity& identity) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 12),  // the IP source address
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(identity.Target), 0, 7),
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // the IP header's length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),   // the ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 4),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),  // the identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identity.Identifier, 0, 2),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 6),  // the sequence number
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identity.Sequence, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
  };
  const sock_fprog program{sizeof code / sizeof code[0], code};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) return;
  // What came between the socket's opening and the filter is everyone's
  // traffic, queued unfiltered: during a scan it can fill the buffer before
  // the reply comes, and the reply is then dropped. The request is not sent
  // yet, so nothing of ours is among it.
  quint8 discard[1500];
  while (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) >= 0) {
  }
}

// True when the reply came, false when the time ran out; TRunStopped when
// the stop came first.
bool AwaitReply(const TIcmpSocket& socket, const TEchoIdentity& identity, int timeoutMs,
                const TStopSignal* stop) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  quint8 buffer[1500];
  for (;;) {
    if (stop) stop->ThrowIfRequested();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting[2] = {{socket.Fd(), POLLIN, 0}, {stop ? stop->WakeFd() : -1, POLLIN, 0}};
    const int ready = ::poll(waiting, 2, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (!(waiting[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got >= 0 &&
        IsEchoReplyTo(buffer, size_t(got), socket.Raw(), from.sin_addr.s_addr, identity))
      return true;
  }
}

// A child process started by RunEchoHelper, killed and reaped on every path.
class THelperChild {
 public:
  ~THelperChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }
  pid_t& Pid() { return pid_; }
  // Its exit status, or -1 when a signal ended it.
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// One descriptor, closed on every path.
struct TFd {
  int fd = -1;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Where the configured helper would be, relative to this program's folder
// and as built in.
#ifndef VARDEL_ECHO_HELPER
#define VARDEL_ECHO_HELPER "/usr/libexec/vardel/vardel-echo"
#endif
const char* const HelperName = "vardel-echo";

// What the error box adds about the helper after the helper could not help.
QString HelperRefusalText(const QString& path, const TEchoHelperRun& run) {
  const QString setcap =
      QStringLiteral(
          " An administrator gives the helper, and nothing else, the right to raw "
          "sockets with \"setcap cap_net_raw+ep %1\".")
          .arg(path);
  if (run.StartError == ENOENT)
    return QStringLiteral(
               " The echo helper %1 is missing (%2): installing the package vardel again brings "
               "it back with the right to raw sockets.")
               .arg(path, SystemText(run.StartError)) +
           setcap;
  if (run.StartError != 0)
    return QStringLiteral(" The echo helper %1 could not be started (%2).")
               .arg(path, SystemText(run.StartError)) +
           setcap;
  return QStringLiteral(" The echo helper %1 could not send it either (%2).")
             .arg(path, run.Line.isEmpty() ? QStringLiteral("no answer") : run.Line) +
         setcap;
}

// The echo through the helper, for when this process may open no ICMP socket.
bool EchoThroughHelper(const QString& host, std::uint32_t target, int timeoutMs,
                       const TIcmpSocket& refused, const TStopSignal* stop) {
  char address[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &target, address, sizeof address);
  const int helperTimeout = qBound(1, timeoutMs, 10000);
  const QString path = EchoHelperPath();
  // The helper ends by itself after its time-out; the margin only guards
  // against one that hangs.
  const TEchoHelperRun run =
      RunEchoHelper(path, {QString::fromLatin1(address), QString::number(helperTimeout)},
                    helperTimeout + 5000, stop);
  if (run.Outcome == TEchoHelperRun::Stopped) throw TRunStopped{};
  switch (run.ExitStatus) {
    case EchoHelperReply:
      return true;
    case EchoHelperNoReply:
      return false;
    case EchoHelperBadArguments:
    case EchoHelperNotSent:
      throw VardelError(
          QStringLiteral("%1: cannot send an ICMP echo request: %2").arg(host, run.Line));
    default:
      throw VardelError(refused.RefusalText(HelperRefusalText(path, run)));
  }
}

// Each call in flight has its own sequence number, its own token and its own
// socket.
TEchoIdentity NewIdentity(std::uint32_t target) {
  static std::atomic<quint16> sequence{0};
  TEchoIdentity identity;
  identity.Identifier = quint16(::getpid());
  identity.Sequence = ++sequence;
  identity.Token = QRandomGenerator::global()->generate64();
  identity.Target = target;
  return identity;
}

}  // namespace

bool ParseIpv4Text(const QString& text, std::uint32_t* networkOrder) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  std::uint32_t address = 0;
  for (const QString& part : parts) {
    if (part.isEmpty() || part.size() > 3) return false;
    for (QChar c : part)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const int value = part.toInt();
    if (value > 255) return false;
    address = address << 8 | std::uint32_t(value);
  }
  *networkOrder = htonl(address);
  return true;
}

QByteArray EchoRequestPacket(const TEchoIdentity& identity) {
  const TEchoPacket packet = MakeRequest(identity);
  return QByteArray(reinterpret_cast<const char*>(&packet), sizeof packet);
}

bool IsEchoReplyTo(const std::uint8_t* data, std::size_t length, bool withIpHeader,
                   std::uint32_t source, const TEchoIdentity& identity) {
  if (source != identity.Target) return false;
  if (withIpHeader) {
    if (length < sizeof(iphdr)) return false;
    const size_t headerLength = size_t(data[0] & 0x0F) * 4;
    if (length < headerLength) return false;
    data += headerLength;
    length -= headerLength;
  }
  const TEchoPacket request = MakeRequest(identity);
  if (length < sizeof request) return false;
  icmphdr header;
  std::memcpy(&header, data, sizeof header);
  if (header.type != ICMP_ECHOREPLY || header.code != 0) return false;
  if (header.un.echo.sequence != request.header.un.echo.sequence) return false;
  if (withIpHeader && header.un.echo.id != request.header.un.echo.id) return false;
  return std::memcmp(data + sizeof header, request.payload, PayloadSize) == 0;
}

bool SendEchoRequest(const QString& host, int timeoutMs) {
  return SendEchoRequest(host, timeoutMs, nullptr);
}

bool SendEchoRequest(const QString& host, int timeoutMs, const TStopSignal* stop) {
  std::uint32_t target;
  if (!ParseIpv4Text(host, &target))
    throw VardelError(QStringLiteral("%1: not an IPv4 address").arg(host));
  if (stop) stop->ThrowIfRequested();
  TIcmpSocket socket;
  if (socket.Fd() < 0) return EchoThroughHelper(host, target, timeoutMs, socket, stop);
  const TEchoIdentity identity = NewIdentity(target);
  if (socket.Raw()) KeepOnlyTheReply(socket.Fd(), identity);
  const TEchoPacket request = MakeRequest(identity);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = target;
  if (::sendto(socket.Fd(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != ssize_t(sizeof request))
    throw VardelError(
        QStringLiteral("%1: cannot send an ICMP echo request: %2").arg(host, SystemText(errno)));
  return AwaitReply(socket, identity, timeoutMs, stop);
}

QString EchoHelperPath() {
  const QString programFolder =
      QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
  const QString configured = QString::fromLocal8Bit(VARDEL_ECHO_HELPER);
  for (const QString& candidate :
       {programFolder + QLatin1Char('/') + QLatin1String(HelperName),
        QDir::cleanPath(programFolder + QStringLiteral("/../libexec/vardel/") +
                        QLatin1String(HelperName)),
        configured}) {
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return configured;
}

TEchoHelperRun RunEchoHelper(const QString& path, const QStringList& arguments, int waitLimitMs,
                             const TStopSignal* stop) {
  TEchoHelperRun run;
  std::vector<QByteArray> words{QFile::encodeName(path)};
  for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* noEnvironment[] = {nullptr};

  TFd answer;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.StartError = errno;
    run.Line = SystemText(errno);
    return run;
  }
  answer.fd = ends[0];
  TFd writeEnd{ends[1]};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  THelperChild child;
  const int failed =
      ::posix_spawn(&child.Pid(), argv[0], &actions, nullptr, argv.data(), noEnvironment);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(writeEnd.fd);
  writeEnd.fd = -1;
  if (failed != 0) {
    child.Pid() = -1;
    run.StartError = failed;
    run.Line = SystemText(failed);
    return run;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(0, waitLimitMs));
  QByteArray output;
  for (;;) {
    if (stop && stop->Requested()) {
      run.Outcome = TEchoHelperRun::Stopped;
      return run;  // the child is killed on the way out
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.Line = QStringLiteral("no answer within %1 ms").arg(waitLimitMs);
      return run;
    }
    pollfd waiting[2] = {{answer.fd, POLLIN, 0}, {stop ? stop->WakeFd() : -1, POLLIN, 0}};
    if (::poll(waiting, 2, int(left)) < 0 && errno != EINTR) {
      run.Line = SystemText(errno);
      return run;
    }
    if (!(waiting[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char chunk[256];
    const ssize_t got = ::read(answer.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the helper closed its end: it has ended
    // Far more than one line is no answer of the helper's.
    if (output.size() < 4096) output.append(chunk, int(got));
  }
  run.ExitStatus = child.Reap();
  run.Outcome = run.ExitStatus >= 0 ? TEchoHelperRun::Answered : TEchoHelperRun::Failed;
  const qsizetype lineEnd = output.indexOf('\n');
  run.Line = QString::fromLocal8Bit(lineEnd < 0 ? output : output.left(lineEnd)).trimmed();
  return run;
}
