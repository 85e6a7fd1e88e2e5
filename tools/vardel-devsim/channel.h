#pragma once
// The device's end of the line: a TCP listener on loopback or the master side
// of a pseudo-terminal. Both block; the simulator serves one peer at a time.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

class IChannel {
 public:
  virtual ~IChannel() = default;
  // Blocks until a peer is there: a new TCP connection, or a program that has
  // the pseudo-terminal open. False when no peer can come any more.
  virtual bool WaitForPeer() = 0;
  // Up to `max` bytes: the count, 0 when nothing came within timeoutMs
  // (-1 waits for ever), -1 when the peer has gone.
  virtual int Read(char* buffer, int max, int timeoutMs) = 0;
  virtual bool Write(const QByteArray& bytes) = 0;
  // The device restarts into its bootloader: a TCP connection is dropped,
  // a serial line stays as it is.
  virtual void Reboot() = 0;
  // The line goes dead without a word (a cable pulled).
  virtual void Drop() = 0;
  // Nobody will be served after the current peer.
  virtual void StopAccepting() = 0;
  // The device leaves the system for whoever looks for it next, while the
  // current peer keeps its line: a TCP port takes no new connection; a serial
  // line's link goes. Done before a reply, it holds however late the peer
  // reads the reply and tries again.
  virtual void Unplug() {}
  // The device restarts into its new firmware and is off the line for ms: a
  // TCP port takes no connection meanwhile; a serial line stays as it is.
  virtual void Restart(int ms) { (void)ms; }
  // The device restarts after its image and is off the line for ms: a TCP
  // port as in Restart; a pseudo-terminal is gone meanwhile (its link too)
  // and comes back as a new one, the link pointing at it.
  virtual void Boot(int ms) { Restart(ms); }
  // The device is off the line for good: a TCP port takes no connection,
  // a pseudo-terminal and its link are gone.
  virtual void GoOffLine() { Drop(); }

  // The device is taken off its jig at `when`: from then on no peer comes and
  // every read finds the line gone.
  virtual void SetDeadline(std::chrono::steady_clock::time_point when) { deadline_ = when; }

 protected:
  // What is left of a wait of timeoutMs (-1: for ever) before the deadline;
  // -2 once the deadline has passed.
  int WaitWithin(int timeoutMs) const;

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

class TTcpChannel : public IChannel {
 public:
  ~TTcpChannel() override;
  // Listens on the IPv4 address (127.0.0.1 unless told otherwise). Returns
  // an error text, empty on success.
  QString Listen(int port, const QString& address = QStringLiteral("127.0.0.1"));
  int Port() const { return port_; }

  bool WaitForPeer() override;
  int Read(char* buffer, int max, int timeoutMs) override;
  bool Write(const QByteArray& bytes) override;
  void Reboot() override { CloseConnection(); }
  void Drop() override { CloseConnection(); }
  void StopAccepting() override;
  void Unplug() override { StopAccepting(); }
  void Restart(int ms) override;
  void GoOffLine() override {
    CloseConnection();
    StopAccepting();
  }

 private:
  void CloseConnection();
  QString address_;
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

class TPtyChannel : public IChannel {
 public:
  ~TPtyChannel() override;
  // Creates the pseudo-terminal in raw mode. Returns an error text, empty on success.
  QString Open();
  QString SlavePath() const { return slavePath_; }
  // Makes `path` a link to the terminal, as a by-id link stands for a serial
  // adapter; it goes with Unplug() and with the channel. An error text, empty
  // on success.
  QString Link(const QString& path);

  bool WaitForPeer() override;
  int Read(char* buffer, int max, int timeoutMs) override;
  bool Write(const QByteArray& bytes) override;
  void Reboot() override {}
  void Drop() override { CloseMaster(); }
  void StopAccepting() override { CloseMaster(); }
  void Unplug() override;
  void Boot(int ms) override;
  void GoOffLine() override {
    Unplug();
    CloseMaster();
  }

 private:
  void CloseMaster();
  int master_ = -1;
  QString slavePath_;
  QString link_;
};

// A serial line of a given speed in front of another channel, as a device on
// a UART or behind a serial device server has: each byte goes out by itself,
// once the line has had the time to carry it (a start bit, 8 data bits and a
// stop bit). Only what the device sends is paced.
class TPacedChannel : public IChannel {
 public:
  TPacedChannel(std::unique_ptr<IChannel> line, int baud);

  bool WaitForPeer() override { return line_->WaitForPeer(); }
  int Read(char* buffer, int max, int timeoutMs) override {
    return line_->Read(buffer, max, timeoutMs);
  }
  bool Write(const QByteArray& bytes) override;
  void Reboot() override { line_->Reboot(); }
  void Drop() override { line_->Drop(); }
  void StopAccepting() override { line_->StopAccepting(); }
  void Unplug() override { line_->Unplug(); }
  void Restart(int ms) override { line_->Restart(ms); }
  void Boot(int ms) override { line_->Boot(ms); }
  void GoOffLine() override { line_->GoOffLine(); }
  void SetDeadline(std::chrono::steady_clock::time_point when) override {
    line_->SetDeadline(when);
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<IChannel> line_;
  Clock::duration byteTime_;
  Clock::time_point lineFree_;  // when the last byte given to the line is through
};
