#pragma once
// The blocking TCP connection of one LAN run and its stream: every call
// returns when it is done or its time-out has passed. Works on the
// user-interface thread without a running event loop. A plain socket: the
// run sends a frame, waits for its 2-byte reply and only then builds the
// next, so every system call of an exchange counts in the run's time; a
// frame costs one send and its reply one receive.
//
// With a stop signal, every wait can be cut short from another thread: the
// stop shuts the connection down at once (which ends a blocking receive), the
// polls watch the signal too, and the call that was waiting throws
// TRunStopped.

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/errors.h"
#include "links/stop_signal.h"

// A connection that could not be made: the text names address:port; the
// cause is the system's own word for it ("Connection refused").
class TcpConnectError : public VardelError {
 public:
  TcpConnectError(const QString& text, const QString& cause) : VardelError(text), cause_(cause) {}
  const QString& Cause() const { return cause_; }

 private:
  QString cause_;
};

class TcpLink {
 public:
  // Connects at once. Throws TcpConnectError naming address:port and the
  // system's text when the connection cannot be made within connectTimeoutMs
  // (VardelError for an address or port that is none).
  TcpLink(const QString& host, int port, int connectTimeoutMs, int streamTimeoutMs = 5000,
          TStopSignal* stop = nullptr);
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // The number of bytes that left within the stream time-out; fewer than
  // count on a time-out. Throws when the connection fails or is closed.
  int Write(const quint8* data, int count);

  // True as soon as a read would not block: a byte is there, or the peer
  // has closed the connection. False when nothing came within ms.
  bool WaitForData(int ms);

  // Up to max bytes of whatever has arrived, waiting at most the stream
  // time-out for the first; 0 on a time-out or a closed connection.
  int Read(quint8* buffer, int max);

  // Up to max bytes of one reply: the first as Read() waits for it, then more
  // for as long as each next byte comes within gapMs of the one before. A
  // device behind a serial device server sends its reply at the pace of its
  // line, and TCP hands it over in as many pieces as it likes.
  int ReadBurst(quint8* buffer, int max, int gapMs);

  void SetTimeout(int ms) { timeoutMs_ = ms; }
  int Timeout() const { return timeoutMs_; }

  // Closes the connection; harmless when already closed.
  void Close();
  // Closes and connects again to the same address and port. Throws as the
  // constructor does.
  void Reopen();

  // "address:port", as the errors name it.
  QString Endpoint() const;

 private:
  void Connect();
  QString AwaitConnection(int fd) const;
  bool Ready(int polled) const;
  bool Receive(int ms);
  void LimitReceiveWait(int ms);
  int TakePending(quint8* buffer, int max);
  int GapLeftMs(int gapMs) const;
  [[noreturn]] void Fail(const QString& what, int error) const;
  void ThrowIfStopped() const;
  int WakeFd() const;
  void ShutDownForStop();

  QString host_;
  int port_;
  int connectTimeoutMs_;
  int timeoutMs_;
  // Written on the run's thread under fdMutex_; the stop callback reads it
  // under the same lock, so that it never shuts down a closed descriptor.
  int fd_ = -1;
  std::mutex fdMutex_;
  TStopSignal* stop_;
  bool peerClosed_ = false;     // a read met the peer's end of the stream
  bool frameCutShort_ = false;  // a write timed out with part of its frame unsent
  int receiveWaitMs_ = -1;      // the socket's own receive time-out; -1 none
  // Bytes taken in by a wait and not yet read.
  quint8 pending_[512];
  int pendingBegin_ = 0;
  int pendingEnd_ = 0;
  std::chrono::steady_clock::time_point lastTakenIn_;  // when the latest bytes came in
  // Last, so that it goes first: no stop reaches a half-destroyed link.
  std::unique_ptr<TStopSignal::TCallback> stopCallback_;
};
