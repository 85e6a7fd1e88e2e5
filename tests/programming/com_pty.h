#pragma once
// A pseudo-terminal for the serial tests: the loader opens the slave path as
// its port, the test plays the device on the master side.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <chrono>

class TPty {
 public:
  TPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) < 0 || ::unlockpt(master_) < 0) return;
    slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
    // Held open for the whole test: it keeps the line's settings and lets the
    // test stop the line's output as a stalled device would.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  ~TPty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  const QString& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  // The device speaks.
  void Send(const QByteArray& bytes) const {
    if (!bytes.isEmpty()) (void)!::write(master_, bytes.constData(), size_t(bytes.size()));
  }

  // What the loader sent, collected until nothing more comes for quietMs.
  QByteArray Received(int quietMs = 50) const {
    QByteArray all;
    char buffer[4096];
    pollfd line{master_, POLLIN, 0};
    while (::poll(&line, 1, quietMs) > 0 && (line.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, int(n));
    }
    return all;
  }

  // A device that vanished: the loader's side sees a hang-up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Output stopped as by flow control: the loader's writes cannot complete.
  void StopOutput() const { ::tcflow(slave_, TCOOFF); }
  void RestartOutput() const { ::tcflow(slave_, TCOON); }

 private:
  int master_ = -1;
  int slave_ = -1;
  QString slavePath_;
};
