#include "links/tcp_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/errors.h"
#include "links/icmp_echo.h"

namespace {

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The end of one call's time-out; a negative time-out never ends.
class TDeadline {
 public:
  explicit TDeadline(int ms)
      : endless_(ms < 0), end_(Clock::now() + std::chrono::milliseconds(ms)) {}

  bool Endless() const { return endless_; }

  // The milliseconds left, rounded up; -1 for no end.
  int RemainingMs() const {
    if (endless_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
  }

  // Exactly what is left, for ppoll(), which does not round to milliseconds.
  timespec Remaining() const {
    const auto left = std::max(Clock::duration::zero(), end_ - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {time_t(seconds.count()), long((left - seconds) / std::chrono::nanoseconds(1))};
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool endless_;
  Clock::time_point end_;
};

// 1 once the socket is ready for the events or has an error or a hang-up to
// report, or the wake descriptor (when there is one, -1 otherwise) became
// readable; 0 when the deadline passed first, -1 (with errno) when poll failed.
int PollUntil(int fd, short events, const TDeadline& deadline, int wakeFd) {
  pollfd entries[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const timespec left = deadline.Remaining();
    const int ready =
        ::ppoll(entries, wakeFd < 0 ? 1 : 2, deadline.Endless() ? nullptr : &left, nullptr);
    if (ready >= 0) return ready > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

// A reply is waited for in the receive that takes it in, so that an exchange
// costs no poll() beside its send and its receive. The socket's own receive
// time-out runs on the kernel's coarse timers, though, and may end up to an
// eighth of its length and a clock tick late: it carries only the first part
// of a long wait, and poll() waits out the rest to the exact end.
constexpr int CoarseWaitMarginMs = 20;

int CoarsePartMs(int ms) { return ms - ms / 4 - CoarseWaitMarginMs; }

}  // namespace

TcpLink::TcpLink(const QString& host, int port, int connectTimeoutMs, int streamTimeoutMs,
                 TStopSignal* stop)
    : host_(host),
      port_(port),
      connectTimeoutMs_(connectTimeoutMs),
      timeoutMs_(streamTimeoutMs),
      stop_(stop) {
  if (stop_ != nullptr)
    stopCallback_ = std::make_unique<TStopSignal::TCallback>(*stop_, [this] { ShutDownForStop(); });
  Connect();
}

TcpLink::~TcpLink() {
  stopCallback_.reset();
  Close();
}

// On the stopping thread: a receive blocked in the kernel returns at once,
// and the device sees the connection end.
void TcpLink::ShutDownForStop() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpLink::ThrowIfStopped() const {
  if (stop_ != nullptr) stop_->ThrowIfRequested();
}

int TcpLink::WakeFd() const { return stop_ != nullptr ? stop_->WakeFd() : -1; }

QString TcpLink::Endpoint() const { return host_ + QLatin1Char(':') + QString::number(port_); }

void TcpLink::Fail(const QString& what, int error) const {
  throw VardelError(QStringLiteral("%1: %2: %3").arg(Endpoint(), what, SystemText(error)));
}

void TcpLink::Connect() {
  ThrowIfStopped();
  // Only a literal address: a name would send a lookup to the network.
  std::uint32_t address;
  if (!ParseIpv4Text(host_, &address))
    throw VardelError(QStringLiteral("%1: not an IPv4 address").arg(Endpoint()));
  if (port_ < 1 || port_ > 65535)
    throw VardelError(QStringLiteral("%1: not a TCP port number").arg(Endpoint()));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const QString why = SystemText(errno);
    throw TcpConnectError(QStringLiteral("%1: cannot connect: %2").arg(Endpoint(), why), why);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(quint16(port_));
  QString why;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
    why = errno == EINPROGRESS ? AwaitConnection(fd) : SystemText(errno);
  if (stop_ != nullptr && stop_->Requested()) {
    ::close(fd);
    throw TRunStopped{};
  }
  // Blocking from here on, so that a receive can wait by itself; a send
  // never blocks (MSG_DONTWAIT) and waits in poll() for its deadline.
  if (why.isEmpty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0)
    why = SystemText(errno);
  if (!why.isEmpty()) {
    ::close(fd);
    throw TcpConnectError(QStringLiteral("%1: cannot connect: %2").arg(Endpoint(), why), why);
  }
  // Frames are small and strictly answered one by one: do not hold them back.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::lock_guard<std::mutex> lock(fdMutex_);
    fd_ = fd;
  }
  // A stop that came while connecting found no descriptor to shut down.
  if (stop_ != nullptr && stop_->Requested()) {
    Close();
    throw TRunStopped{};
  }
  peerClosed_ = false;
  frameCutShort_ = false;
  receiveWaitMs_ = -1;
  pendingBegin_ = pendingEnd_ = 0;
}

// Empty once the connection stands; otherwise why it does not.
QString TcpLink::AwaitConnection(int fd) const {
  const int ready = PollUntil(fd, POLLOUT, TDeadline(connectTimeoutMs_), WakeFd());
  if (ready < 0) return SystemText(errno);
  if (ready == 0) return QStringLiteral("no answer within %1 ms").arg(connectTimeoutMs_);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return SystemText(errno);
  return error == 0 ? QString() : SystemText(error);
}

// What PollUntil() said: true when ready, false when the time passed.
bool TcpLink::Ready(int polled) const {
  if (polled < 0) Fail(QStringLiteral("cannot wait on the connection"), errno);
  return polled > 0;
}

int TcpLink::Write(const quint8* data, int count) {
  ThrowIfStopped();
  if (fd_ < 0) Fail(QStringLiteral("cannot send"), ENOTCONN);
  if (peerClosed_) Fail(QStringLiteral("cannot send"), EPIPE);
  const TDeadline deadline(timeoutMs_);
  int sent = 0;
  while (sent < count) {
    const ssize_t n = ::send(fd_, data + sent, size_t(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += int(n);
      continue;
    }
    if (errno == EINTR) continue;
    ThrowIfStopped();
    if (!WouldBlock(errno)) Fail(QStringLiteral("cannot send"), errno);
    const int polled = PollUntil(fd_, POLLOUT, deadline, WakeFd());
    ThrowIfStopped();
    if (!Ready(polled)) break;
  }
  frameCutShort_ = sent < count;
  return sent;
}

// Sets the socket's receive time-out to the coarse part of a wait of ms (no
// time-out for a wait without end); kept when it is a little shorter
// already, so that repeated waits of one length cost no system call.
void TcpLink::LimitReceiveWait(int ms) {
  const int wait = ms < 0 ? 0 : CoarsePartMs(ms);
  if (ms < 0 ? receiveWaitMs_ == 0
             : receiveWaitMs_ > 0 && receiveWaitMs_ <= wait && receiveWaitMs_ >= wait - wait / 8)
    return;
  const timeval limit{wait / 1000, suseconds_t(wait % 1000) * 1000};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0)
    Fail(QStringLiteral("cannot receive"), errno);
  receiveWaitMs_ = wait;
}

// Takes in what has arrived, waiting at most ms for the first byte. True
// when bytes came or the peer closed; false when the time passed first.
bool TcpLink::Receive(int ms) {
  const TDeadline deadline(ms);
  for (;;) {
    const int left = deadline.RemainingMs();
    const bool blocking = left < 0 || CoarsePartMs(left) > 0;
    if (blocking) LimitReceiveWait(left);
    const ssize_t n = ::recv(fd_, pending_, sizeof pending_, blocking ? 0 : MSG_DONTWAIT);
    // After a stop the connection is shut down: what the receive says then
    // is no answer of the device's.
    ThrowIfStopped();
    if (n > 0) {
      pendingBegin_ = 0;
      pendingEnd_ = int(n);
      lastTakenIn_ = std::chrono::steady_clock::now();
      return true;
    }
    if (n == 0) {
      peerClosed_ = true;
      return true;
    }
    if (errno == EINTR || (blocking && WouldBlock(errno))) continue;
    if (!WouldBlock(errno)) Fail(QStringLiteral("cannot receive"), errno);
    if (left == 0) return false;
    const int polled = PollUntil(fd_, POLLIN, deadline, WakeFd());
    ThrowIfStopped();
    if (!Ready(polled)) return false;
  }
}

int TcpLink::TakePending(quint8* buffer, int max) {
  const int n = qMin(max, pendingEnd_ - pendingBegin_);
  std::memcpy(buffer, pending_ + pendingBegin_, size_t(n));
  pendingBegin_ += n;
  return n;
}

bool TcpLink::WaitForData(int ms) {
  ThrowIfStopped();
  if (pendingBegin_ < pendingEnd_) return true;
  // A closed connection does not block a read: it reads as nothing.
  if (fd_ < 0 || peerClosed_) return true;
  return Receive(ms);
}

int TcpLink::Read(quint8* buffer, int max) {
  ThrowIfStopped();
  if (max <= 0) return 0;
  if (pendingBegin_ < pendingEnd_) return TakePending(buffer, max);
  // A closed connection reads as nothing, as a time-out does.
  if (fd_ < 0 || peerClosed_ || !Receive(timeoutMs_)) return 0;
  return TakePending(buffer, max);
}

int TcpLink::ReadBurst(quint8* buffer, int max, int gapMs) {
  int n = Read(buffer, max);
  // Fewer than max: Read() has handed out everything that had come in.
  while (n > 0 && n < max && !peerClosed_ && Receive(GapLeftMs(gapMs)))
    n += TakePending(buffer + n, max - n);
  return n;
}

// The gap runs from when the latest bytes came in, not from when they were
// handed out: bytes taken in with an earlier part of the reply count as come then.
int TcpLink::GapLeftMs(int gapMs) const {
  const auto since = std::chrono::steady_clock::now() - lastTakenIn_;
  const auto sinceMs = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return int(std::max<qint64>(0, gapMs - sinceMs));
}

void TcpLink::Close() {
  if (fd_ < 0) return;
  if (frameCutShort_ || (stop_ != nullptr && stop_->Requested())) {
    // The rest of a frame that timed out, or that a stop cut short, must not
    // reach the device late: reset the connection, which drops what still
    // waits in the send buffer.
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  {
    std::lock_guard<std::mutex> lock(fdMutex_);
    ::close(fd_);
    fd_ = -1;
  }
  // Bytes of this connection must not be read as the next one's.
  pendingBegin_ = pendingEnd_ = 0;
}

void TcpLink::Reopen() {
  Close();
  Connect();
}
