/*
 * Holds a blocking TCP conversation with one device over a single QTcpSocket, used again for each
 * new connection. The constructor connects or throws, and Reopen closes and connects again to the
 * same address. A stream time-out shows in the return values, a short count from Write or 0 from
 * Read, while a failed connect and other socket errors throw VardelError.
 */
#include "programming/tcp_link.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

#include "common/errors.h"
#include "programming/icmp_echo.h"

TcpLink::TcpLink(const QString& host, int port, int connectTimeoutMs, int streamTimeoutMs)
    : host_(host),
      port_(port),
      connectTimeoutMs_(connectTimeoutMs),
      timeoutMs_(streamTimeoutMs),
      socket_(std::make_unique<QTcpSocket>()) {
  Connect();
}

TcpLink::~TcpLink() { Close(); }

QString TcpLink::Endpoint() const { return host_ + QLatin1Char(':') + QString::number(port_); }

void TcpLink::Fail(const QString& what) const {
  throw VardelError(QStringLiteral("%1: %2: %3").arg(Endpoint(), what, socket_->errorString()));
}

void TcpLink::Connect() {
  // Only a literal address: a name would send a lookup to the network.
  std::uint32_t address;
  if (!ParseIpv4Text(host_, &address))
    throw VardelError(QStringLiteral("%1: not an IPv4 address").arg(Endpoint()));
  if (port_ < 1 || port_ > 65535)
    throw VardelError(QStringLiteral("%1: not a TCP port number").arg(Endpoint()));
  socket_->abort();
  socket_->connectToHost(QHostAddress(qFromBigEndian(address)), quint16(port_));
  if (!socket_->waitForConnected(connectTimeoutMs_)) {
    const QString why = socket_->error() == QAbstractSocket::SocketTimeoutError
                            ? QStringLiteral("no answer within %1 ms").arg(connectTimeoutMs_)
                            : socket_->errorString();
    socket_->abort();
    throw VardelError(QStringLiteral("%1: cannot connect: %2").arg(Endpoint(), why));
  }
  // Frames are small and strictly answered one by one: do not hold them back.
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

int TcpLink::Write(const quint8* data, int count) {
  if (socket_->state() != QAbstractSocket::ConnectedState) Fail(QStringLiteral("cannot send"));
  if (socket_->write(reinterpret_cast<const char*>(data), count) != count)
    Fail(QStringLiteral("cannot send"));
  // One deadline covers all rounds, so a peer that takes the bytes in small pieces cannot stretch
  // the wait.
  QDeadlineTimer deadline(timeoutMs_);
  while (socket_->bytesToWrite() > 0) {
    if (socket_->waitForBytesWritten(int(deadline.remainingTime()))) continue;
    if (socket_->error() != QAbstractSocket::SocketTimeoutError)
      Fail(QStringLiteral("cannot send"));
    break;
  }
  // Starting from an empty queue, 33 bytes still unsent of 133 give 100.
  return count - int(socket_->bytesToWrite());
}

bool TcpLink::WaitForData(int ms) {
  // Bytes that an earlier wait or an event round already took in count too.
  if (socket_->bytesAvailable() > 0) return true;
  // A closed connection counts as ready: the Read that follows returns 0 at once instead of
  // waiting.
  if (socket_->state() != QAbstractSocket::ConnectedState) return true;
  if (socket_->waitForReadyRead(ms)) return true;
  switch (socket_->error()) {
    case QAbstractSocket::SocketTimeoutError:
      return socket_->bytesAvailable() > 0;
    case QAbstractSocket::RemoteHostClosedError:
      return true;
    default:
      Fail(QStringLiteral("cannot receive"));
  }
}

// Waits only when nothing is buffered and returns what has come, so a caller that needs 4 bytes
// may get 2 and must ask again.
int TcpLink::Read(quint8* buffer, int max) {
  if (socket_->bytesAvailable() == 0) {
    // A closed connection reads as nothing, as a time-out does.
    if (socket_->state() != QAbstractSocket::ConnectedState) return 0;
    if (!socket_->waitForReadyRead(timeoutMs_)) {
      const auto error = socket_->error();
      if (error != QAbstractSocket::SocketTimeoutError &&
          error != QAbstractSocket::RemoteHostClosedError)
        Fail(QStringLiteral("cannot receive"));
    }
    // The peer's last bytes may have come with its close, so the buffer decides, not the error.
    if (socket_->bytesAvailable() == 0) return 0;
  }
  const qint64 got = socket_->read(reinterpret_cast<char*>(buffer), max);
  return got > 0 ? int(got) : 0;
}

void TcpLink::Close() {
  if (socket_->state() == QAbstractSocket::UnconnectedState) return;
  // Bytes of a frame that timed out must not reach the device late.
  if (socket_->bytesToWrite() == 0) {
    socket_->disconnectFromHost();
    if (socket_->state() != QAbstractSocket::UnconnectedState)
      socket_->waitForDisconnected(timeoutMs_);
  }
  // Drops unsent bytes and ends a disconnect that outlasted the time-out, so that Connect starts
  // from an unconnected socket.
  socket_->abort();
}

void TcpLink::Reopen() {
  Close();
  Connect();
}
