#pragma once
// The other end of a TCP connection on 127.0.0.1, played by a thread with
// plain POSIX sockets so that the blocking link under test can wait on it.
// Each handler serves one accepted connection, in order; once the last one
// has been accepted the peer stops listening, so a further connection attempt
// is refused.

#include <QByteArray>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  // Exactly n bytes, or fewer when timeoutMs passed or the link closed first.
  QByteArray Receive(int n, int timeoutMs = 5000);
  void Send(const QByteArray& bytes);
  // Waits until the other side has closed (true) or timeoutMs passed.
  bool AwaitClose(int timeoutMs = 5000);
  // Whatever comes until the other side closes or timeoutMs passed;
  // `closed` tells which.
  QByteArray ReceiveUntilClose(bool* closed, int timeoutMs = 5000);

 private:
  int fd_;
};

class LoopbackPeer {
 public:
  using Handler = std::function<void(PeerConnection&)>;
  explicit LoopbackPeer(std::vector<Handler> handlers);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return port_; }
  // Waits for the handlers to finish.
  void Join();
  int Accepted() const { return accepted_; }

 private:
  void Serve(std::vector<Handler> handlers);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

QByteArray Hex(const char* hex);
