#include "links/icmp_echo.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/errors.h"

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

// One ICMP socket, closed on every path.
class TIcmpSocket {
 public:
  TIcmpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd_ >= 0) return;
    const int datagramError = errno;
    fd_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd_ >= 0) {
      raw_ = true;
      return;
    }
    const int rawError = errno;
    throw VardelError(
        QStringLiteral("Cannot send an ICMP echo request: the system allows neither a datagram "
                       "ICMP socket (%1) nor a raw one (%2).")
            .arg(SystemText(datagramError), SystemText(rawError)) +
        PingGroupsText() +
        QStringLiteral(" An administrator can let every group send pings with \"sysctl -w "
                       "net.ipv4.ping_group_range='0 2147483647'\" (a file in /etc/sysctl.d/ "
                       "keeps it across restarts), or give this program raw sockets with "
                       "\"setcap cap_net_raw+ep %1\".")
            .arg(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()));
  }
  ~TIcmpSocket() { ::close(fd_); }
  TIcmpSocket(const TIcmpSocket&) = delete;
  TIcmpSocket& operator=(const TIcmpSocket&) = delete;

  int Fd() const { return fd_; }
  // A raw socket hands over the IP header too, and sees every ICMP message
  // of the host; a datagram socket only the replies to its own requests.
  bool Raw() const { return raw_; }

 private:
  int fd_ = -1;
  bool raw_ = false;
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
  ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

bool AwaitReply(const TIcmpSocket& socket, const TEchoIdentity& identity, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  quint8 buffer[1500];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{socket.Fd(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(socket.Fd(), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got >= 0 &&
        IsEchoReplyTo(buffer, size_t(got), socket.Raw(), from.sin_addr.s_addr, identity))
      return true;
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
  std::uint32_t target;
  if (!ParseIpv4Text(host, &target))
    throw VardelError(QStringLiteral("%1: not an IPv4 address").arg(host));
  TIcmpSocket socket;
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
  return AwaitReply(socket, identity, timeoutMs);
}
