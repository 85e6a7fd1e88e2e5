#include "links/serial_link.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QThread>
#include <algorithm>
#include <cerrno>

#include "common/errors.h"
#include "links/stop_signal.h"

namespace {

// What to do about a device this user may not open. Serial devices belong to
// a group (dialout on Debian) whose members may use them; any other device
// needs its access changed by an administrator.
QString AccessAdvice(const QString& devicePath) {
  const QByteArray path = QFile::encodeName(devicePath);
  struct stat device;
  if (::access(path.constData(), R_OK | W_OK) == 0 || ::stat(path.constData(), &device) != 0)
    return {};
  const group* owners = ::getgrgid(device.st_gid);
  const passwd* user = ::getpwuid(::getuid());
  if (!owners || !user) return {};
  const bool groupMayUse = (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (groupMayUse && device.st_gid != 0)
    return QStringLiteral(
               ". Only members of the group %1 may use it: ask an administrator to add you with "
               "\"adduser %2 %1\", then log out and in again.")
        .arg(QString::fromLocal8Bit(owners->gr_name), QString::fromLocal8Bit(user->pw_name));
  return QStringLiteral(". The user %1 may not read and write it: ask an administrator for access.")
      .arg(QString::fromLocal8Bit(user->pw_name));
}

}  // namespace

SerialLink::SerialLink() = default;

SerialLink::SerialLink(const TSerialTimeouts& timeouts) : timeouts_(timeouts) {}

SerialLink::~SerialLink() = default;

void SerialLink::SetPort(const QString& portName, const QString& devicePath) {
  portName_ = portName;
  devicePath_ = devicePath;
}

void SerialLink::TakeOver(SerialLink& other) {
  Close();
  timeouts_ = other.timeouts_;
  portRoots_ = other.portRoots_;
  portName_ = other.portName_;
  devicePath_ = other.devicePath_;
  port_ = std::move(other.port_);
}

void SerialLink::MoveToThread(QThread* thread) {
  if (port_) port_->moveToThread(thread);
}

void SerialLink::ThrowIfStopped() const {
  if (stop_ != nullptr) stop_->ThrowIfRequested();
}

bool SerialLink::IsOpen() const { return port_ && port_->isOpen(); }

void SerialLink::Open() {
  Close();
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(devicePath_);
  port->setBaudRate(QSerialPort::Baud9600);
  port->setDataBits(QSerialPort::Data8);
  port->setParity(QSerialPort::NoParity);
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
  if (!port->open(QIODevice::ReadWrite)) {
    throw VardelError(QStringLiteral("Cannot open serial port %1 (device %2): %3")
                          .arg(portName_, devicePath_, port->errorString()) +
                      AccessAdvice(devicePath_));
  }
  port_ = std::move(port);
  HoldModemLinesOff();
  if (openedHookForTest != nullptr) openedHookForTest();
}

void SerialLink::Close() {
  if (port_) {
    // After a stop, what a cut write left in the buffers must not go out:
    // the device gets no part of a frame once the user has stopped.
    if (stop_ != nullptr && stop_->Requested() && port_->isOpen())
      port_->clear(QSerialPort::Output);
    port_->close();
  }
  port_.reset();
}

// Opening a tty raises DTR and RTS; the devices expect both low. A line
// without modem control (a pseudo-terminal, some adapters) refuses the request,
// which is harmless because no flow control is used.
void SerialLink::HoldModemLinesOff() {
  port_->setDataTerminalReady(false);
  port_->setRequestToSend(false);
  port_->clearError();
}

// After a failed read of a vanished device (an unplugged adapter, a closed
// pseudo-terminal) errno no longer says why, so ask the line itself.
bool SerialLink::LineHungUp() const {
  pollfd line{int(port_->handle()), 0, 0};
  return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialLink::Fail(const QString& what) const {
  QString reason = QStringLiteral("the port is not open");
  if (port_) reason = LineHungUp() ? QStringLiteral("the device hung up") : port_->errorString();
  throw VardelError(QStringLiteral("Serial port %1 (device %2): %3 failed: %4")
                        .arg(portName_, devicePath_, what, reason));
}

int SerialLink::Write(const char* data, int count) {
  ThrowIfStopped();
  if (!IsOpen()) Fail(QStringLiteral("write"));
  QElapsedTimer clock;
  clock.start();
  const qint64 limitMs =
      qint64(count) * timeouts_.WriteTotalMultiplierMs + timeouts_.WriteTotalConstantMs;
  port_->clearError();
  if (port_->write(data, count) != count) Fail(QStringLiteral("write"));
  while (port_->bytesToWrite() > 0) {
    const qint64 remainingMs = limitMs - clock.elapsed();
    if (remainingMs <= 0) break;
    port_->clearError();
    if (!WaitForBytesWritten(int(remainingMs))) {
      const auto error = port_->error();
      if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
        Fail(QStringLiteral("write"));
      }
    }
  }
  const qint64 unsent = port_->bytesToWrite();
  if (unsent > 0) port_->clear(QSerialPort::Output);
  return count - int(unsent);
}

// Waits for the port's events or a stop request (TRunStopped). True when
// the port is ready (or has an error to report), false when the time ran out.
bool SerialLink::PollWithStop(short events, int waitMs) {
  pollfd entries[2] = {{int(port_->handle()), events, 0}, {stop_->WakeFd(), POLLIN, 0}};
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    const int left = int(std::max<qint64>(0, waitMs - clock.elapsed()));
    const int ready = ::poll(entries, 2, left);
    ThrowIfStopped();
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) Fail(QStringLiteral("wait"));
  }
}

// The port's own blocking wait, or with a stop signal a poll that watches the
// signal too, after which the port moves the bytes without waiting.
bool SerialLink::WaitForBytesWritten(int waitMs) {
  if (stop_ == nullptr) return port_->waitForBytesWritten(waitMs);
  if (!PollWithStop(POLLOUT, waitMs)) return false;
  return port_->waitForBytesWritten(0);
}

// True when data came; false when the wait ran out.
bool SerialLink::WaitForData(int waitMs) {
  port_->clearError();
  const bool came = stop_ == nullptr ? port_->waitForReadyRead(waitMs)
                                     : PollWithStop(POLLIN, waitMs) && port_->waitForReadyRead(0);
  if (came) return true;
  const auto error = port_->error();
  if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
    Fail(QStringLiteral("read"));
  }
  return false;
}

int SerialLink::Read(char* buffer, int count) {
  ThrowIfStopped();
  if (!IsOpen()) Fail(QStringLiteral("read"));
  QElapsedTimer clock;
  clock.start();
  const qint64 totalMs =
      timeouts_.ReadTotalConstantMs + qint64(count) * timeouts_.ReadTotalMultiplierMs;
  qint64 lastByteMs = -1;  // the gap rule only starts with the first byte
  int received = 0;
  while (received < count) {
    const qint64 chunk = port_->read(buffer + received, count - received);
    if (chunk < 0) Fail(QStringLiteral("read"));
    if (chunk > 0) {
      received += int(chunk);
      lastByteMs = clock.elapsed();
      continue;
    }
    const qint64 nowMs = clock.elapsed();
    qint64 waitMs = totalMs - nowMs;
    if (lastByteMs >= 0) waitMs = std::min(waitMs, lastByteMs + timeouts_.ReadIntervalMs - nowMs);
    if (waitMs <= 0) break;
    WaitForData(int(waitMs));
  }
  return received;
}
