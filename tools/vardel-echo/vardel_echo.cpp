// vardel-echo ADDRESS TIMEOUT_MS
//
// Sends one ICMP echo request to a dotted IPv4 address and waits for its
// reply. The one program of Vardel that may hold a privilege (cap_net_raw, or
// set-user-ID root where the file system cannot carry capabilities), so it is
// kept small enough to read at a glance:
//   1. it makes itself non-dumpable (no process of its user may take its
//      socket), opens its raw ICMP socket and then, before it looks at a
//      single argument, gives up every capability and set-user-ID identity;
//   2. it takes exactly one dotted IPv4 address (no names, no broadcast, no
//      multicast) and a time-out of 1 to 10000 ms;
//   3. it sends one request carrying a random token and takes only the reply
//      from that address that carries the token back.
// It reads no environment and no files. It answers with one line on stdout
// and its exit status:
//   0 the reply came, 1 no reply in time, 2 bad arguments, 3 no socket (or the
//   privileges could not be given up), 4 the request could not be sent.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Status { Reply = 0, NoReply = 1, BadArguments = 2, NoSocket = 3, NotSent = 4 };

[[noreturn]] void Finish(Status status, const char* format, const char* a = "",
                         const char* b = "") {
  std::printf(format, a, b);
  std::printf("\n");
  std::fflush(stdout);
  std::_Exit(status);
}

// A caller that kept the capability and started this program under its own
// user leaves it dumpable: any process of that user could then take the raw
// socket with pidfd_getfd(). A change of ids may set the flag back to the
// system's suid_dumpable, so it is set again after one, and read back.
bool StayNonDumpable() {
  return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

// Real ids everywhere (a set-user-ID start ends here for good), then no
// capability in any set, and no way to gain one again.
bool GiveUpPrivileges() {
  const gid_t gid = getgid();
  const uid_t uid = getuid();
  if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) return false;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && StayNonDumpable();
}

// Four decimal numbers 0..255 of one to three digits, joined by dots.
bool ReadAddress(const char* text, std::uint32_t* hostOrder) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    unsigned value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text, ++digits)
      value = value * 10 + unsigned(*text - '0');
    if (digits < 1 || digits > 3 || value > 255) return false;
    address = address << 8 | value;
  }
  *hostOrder = address;
  return *text == '\0';
}

// 1..10000, decimal digits only.
int ReadTimeout(const char* text) {
  int value = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9' && digits < 6; ++text, ++digits)
    value = value * 10 + (*text - '0');
  return digits > 0 && *text == '\0' && value >= 1 && value <= 10000 ? value : 0;
}

std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2)
    sum += std::uint32_t(bytes[i] << 8 | bytes[i + 1]);
  if (length % 2) sum += std::uint32_t(bytes[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(std::uint16_t(~sum));
}

long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// The payload: a fixed text a reader of a capture recognises, then a token
// of this call's own that a forged reply cannot know.
constexpr char Greeting[16] = "vardel-echo\0\0\0\0";
constexpr std::size_t TokenSize = 16;
constexpr std::size_t PayloadSize = sizeof Greeting + TokenSize;

// (A request of up to 256 bytes is never cut short once the pool is ready.)
bool MakePayload(std::uint8_t* payload) {
  std::memcpy(payload, Greeting, sizeof Greeting);
  return getrandom(payload + sizeof Greeting, TokenSize, 0) == ssize_t(TokenSize);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would hand its number to the socket, and the
  // answer would go out on the wire.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) return NoSocket;
  if (!StayNonDumpable())
    Finish(NoSocket, "cannot make itself non-dumpable: %s", std::strerror(errno));
  const int sock = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  const int socketError = errno;
  if (!GiveUpPrivileges()) Finish(NoSocket, "cannot give up privileges: %s", std::strerror(errno));

  if (argc != 3) Finish(BadArguments, "usage: vardel-echo IPV4-ADDRESS TIMEOUT-MS (1 to 10000)");
  std::uint32_t target = 0;
  // A refused argument is not repeated: it may hold anything, line ends too.
  if (!ReadAddress(argv[1], &target))
    Finish(BadArguments, "the address is not a dotted IPv4 address");
  if (target == 0xFFFFFFFFu) Finish(BadArguments, "%s is the broadcast address", argv[1]);
  if (target >> 28 == 0xE) Finish(BadArguments, "%s is a multicast address", argv[1]);
  if (target >> 24 == 0) Finish(BadArguments, "%s is no destination (0.0.0.0/8)", argv[1]);
  const int timeoutMs = ReadTimeout(argv[2]);
  if (timeoutMs == 0) Finish(BadArguments, "the time-out is not a number of 1 to 10000 ms");
  if (sock < 0) Finish(NoSocket, "no raw ICMP socket: %s", std::strerror(socketError));

  // Only echo replies reach the socket; SO_BROADCAST stays off, so the kernel
  // itself refuses the broadcast addresses of the local networks.
  // (ICMP_FILTER of <linux/icmp.h>, whose icmphdr clashes with glibc's.)
  constexpr int IcmpFilter = 1;
  const std::uint32_t onlyReplies = ~(1u << ICMP_ECHOREPLY);
  setsockopt(sock, SOL_RAW, IcmpFilter, &onlyReplies, sizeof onlyReplies);

  std::uint8_t request[sizeof(icmphdr) + PayloadSize] = {};
  std::uint8_t* const payload = request + sizeof(icmphdr);
  if (!MakePayload(payload)) Finish(NotSent, "no random token: %s", std::strerror(errno));
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.id = htons(std::uint16_t(getpid()));
  header.un.echo.sequence = htons(1);
  std::memcpy(request, &header, sizeof header);
  header.checksum = Checksum(request, sizeof request);
  std::memcpy(request, &header, sizeof header);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(target);
  const long start = NowMs();
  if (sendto(sock, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      ssize_t(sizeof request))
    Finish(NotSent, "cannot send to %s: %s", argv[1], std::strerror(errno));

  for (;;) {
    const long left = start + timeoutMs - NowMs();
    pollfd waiting{sock, POLLIN, 0};
    if (left <= 0 || (poll(&waiting, 1, int(left)) < 0 && errno != EINTR)) break;
    std::uint8_t got[1500];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length = recvfrom(sock, got, sizeof got, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < ssize_t(sizeof(iphdr)) || from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
    const std::size_t ipLength = std::size_t(got[0] & 0x0F) * 4;
    if (std::size_t(length) != ipLength + sizeof request) continue;
    icmphdr answer;
    std::memcpy(&answer, got + ipLength, sizeof answer);
    if (answer.type == ICMP_ECHOREPLY && answer.code == 0 &&
        answer.un.echo.id == header.un.echo.id &&
        answer.un.echo.sequence == header.un.echo.sequence &&
        std::memcmp(got + ipLength + sizeof answer, payload, PayloadSize) == 0) {
      char ms[24];
      std::snprintf(ms, sizeof ms, "%ld", NowMs() - start);
      Finish(Reply, "reply from %s in %s ms", argv[1], ms);
    }
  }
  Finish(NoReply, "no reply from %s within %s ms", argv[1], argv[2]);
}
