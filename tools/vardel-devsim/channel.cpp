#include "channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Reads errno, so it has to be called right after the system call that failed.
QString SystemError(const QString& what) {
  return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// poll() on one descriptor, restarted after signals. Returns the revents, 0 on
// time-out, -1 when poll itself failed: then the line cannot be watched any
// more, which must not pass for a quiet line (the callers would wait for ever,
// polling in a tight loop).
int PollOne(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    std::fprintf(stderr, "vardel-devsim: poll: %s\n", std::strerror(errno));
    return -1;
  }
  return r > 0 ? p.revents : 0;
}

// Loops because one call may take only part of the bytes. A negative `flags` selects write(), as
// send() works on sockets only and a pseudo-terminal is none.
bool WriteAll(int fd, const QByteArray& bytes, int flags) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = flags >= 0 ? ::send(fd, data, left, flags) : ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= n;
  }
  return true;
}

}  // namespace

int IChannel::WaitWithin(int timeoutMs) const {
  if (deadline_ == std::chrono::steady_clock::time_point::max()) return timeoutMs;
  // The cast drops fractions, so less than a millisecond left already counts as passed. With 200
  // ms left, a wait of 500 becomes 200, a wait of 50 stays 50 and an endless one becomes 200.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline_ - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) return -2;
  return timeoutMs < 0 ? int(left) : int(std::min<long long>(timeoutMs, left));
}

TTcpChannel::~TTcpChannel() {
  CloseConnection();
  StopAccepting();
}

QString TTcpChannel::Listen(int port, const QString& addressText) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, addressText.toLatin1().constData(), &address.sin_addr) != 1)
    return QString("not an IPv4 address: %1").arg(addressText);
  address.sin_port = htons(static_cast<quint16>(port));
  address_ = addressText;
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) return SystemError("socket");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    return SystemError(QString("bind %1:%2").arg(addressText).arg(port));
  }
  if (::listen(listener_, 4) < 0) return SystemError("listen");
  // Port 0 lets the system choose a port. Reading the bound address back gives the real number,
  // which Port() reports and Restart() listens on again.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  return {};
}

bool TTcpChannel::WaitForPeer() {
  CloseConnection();
  while (listener_ >= 0) {
    const int wait = WaitWithin(-1);
    if (wait == -2) return false;
    // Without a deadline the wait is -1 and accept() itself blocks. With one, poll() has to come
    // first, since accept() would sleep past it.
    if (wait >= 0) {
      const int events = PollOne(listener_, wait);
      if (events < 0) return false;
      // A time-out goes round again, so that WaitWithin() decides whether the deadline has really
      // passed.
      if (events == 0) continue;
    }
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ >= 0) {
      const int on = 1;
      ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return true;
    }
    if (errno != EINTR) return false;
  }
  return false;
}

int TTcpChannel::Read(char* buffer, int max, int timeoutMs) {
  if (connection_ < 0) return -1;
  const int wait = WaitWithin(timeoutMs);
  if (wait == -2) return -1;
  const int events = PollOne(connection_, wait);
  // Nothing came, but the wait had been cut short by the deadline: asked for 500 ms with 200 left,
  // the line is reported gone after 200, not quiet.
  if (events == 0 && wait != timeoutMs) return -1;
  if (events < 0) return -1;
  if (events == 0) return 0;
  ssize_t n;
  do {
    n = ::recv(connection_, buffer, max, 0);
  } while (n < 0 && errno == EINTR);
  // recv() returns 0 when the peer has closed. That must become -1, because 0 tells the caller
  // that the line was merely quiet.
  return n > 0 ? static_cast<int>(n) : -1;
}

bool TTcpChannel::Write(const QByteArray& bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the process.
  return connection_ >= 0 && WriteAll(connection_, bytes, MSG_NOSIGNAL);
}

void TTcpChannel::StopAccepting() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void TTcpChannel::Restart(int ms) {
  CloseConnection();
  StopAccepting();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const QString error = Listen(port_, address_);
  if (!error.isEmpty()) std::fprintf(stderr, "vardel-devsim: %s\n", qPrintable(error));
}

void TTcpChannel::CloseConnection() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
}

TPtyChannel::~TPtyChannel() {
  Unplug();
  CloseMaster();
}

QString TPtyChannel::Link(const QString& path) {
  // QFile::link() fails when the name exists, so an old link has to go first. link_ is set only on
  // success, which keeps Unplug() from removing a path that was never linked here.
  QFile::remove(path);
  if (!QFile::link(slavePath_, path)) return "cannot make the link " + path;
  link_ = path;
  return {};
}

void TPtyChannel::Unplug() {
  if (!link_.isEmpty()) QFile::remove(link_);
  link_.clear();
}

void TPtyChannel::Boot(int ms) {
  const QString link = link_;
  Unplug();
  CloseMaster();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  QString error = Open();
  if (error.isEmpty() && !link.isEmpty()) error = Link(link);
  if (!error.isEmpty()) std::fprintf(stderr, "vardel-devsim: %s\n", qPrintable(error));
}

QString TPtyChannel::Open() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return SystemError("posix_openpt");
  if (::grantpt(master_) < 0 || ::unlockpt(master_) < 0) return SystemError("grantpt/unlockpt");
  slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
  // Raw mode is set on the slave, where the line discipline lives. Closing our
  // own slave descriptor afterwards leaves the line "closed" until a program opens it.
  const int slave = ::open(slavePath_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  if (slave < 0) return SystemError("open " + slavePath_);
  termios settings{};
  ::tcgetattr(slave, &settings);
  ::cfmakeraw(&settings);
  ::tcsetattr(slave, TCSANOW, &settings);
  ::close(slave);
  return {};
}

bool TPtyChannel::WaitForPeer() {
  // While nobody holds the slave open the master reports a hang-up; the line
  // counts as open again as soon as that stops.
  while (master_ >= 0) {
    // The argument only asks whether the deadline has passed; the poll below runs in slices of 50
    // ms so that this check comes round often.
    if (WaitWithin(-1) == -2) return false;
    const int events = PollOne(master_, 50);
    if (events < 0) return false;
    // A time-out counts as success too: no events means no hang-up, so some program holds the
    // slave open.
    if (!(events & POLLHUP)) return true;
    // poll() returns at once while the hang-up lasts, so without this sleep the loop would spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int TPtyChannel::Read(char* buffer, int max, int timeoutMs) {
  if (master_ < 0) return -1;
  const int wait = WaitWithin(timeoutMs);
  if (wait == -2) return -1;
  const int events = PollOne(master_, wait);
  if (events < 0) return -1;
  if (events == 0) return wait == timeoutMs ? 0 : -1;
  // POLLIN may come together with POLLHUP. Testing for data rather than for the hang-up lets the
  // last bytes of a peer that has closed still be read.
  if (!(events & POLLIN)) return -1;
  ssize_t n;
  do {
    n = ::read(master_, buffer, max);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<int>(n) : -1;
}

bool TPtyChannel::Write(const QByteArray& bytes) {
  return master_ >= 0 && WriteAll(master_, bytes, -1);
}

void TPtyChannel::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

// Ten seconds divided by the baud rate is the time of ten bits, one framed byte: about 1.04 ms at
// 9600 baud. `baud` must not be zero.
TPacedChannel::TPacedChannel(std::unique_ptr<IChannel> line, int baud)
    : line_(std::move(line)),
      byteTime_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)) / baud) {}

bool TPacedChannel::Write(const QByteArray& bytes) {
  // Each byte is due a byte time after the one before; a byte that left late
  // does not hold back the rest, as a line fed from a buffer does not.
  lineFree_ = std::max(lineFree_, Clock::now());
  for (const char byte : bytes) {
    lineFree_ += byteTime_;
    std::this_thread::sleep_until(lineFree_);
    if (!line_->Write(QByteArray(1, byte))) return false;
  }
  return true;
}
