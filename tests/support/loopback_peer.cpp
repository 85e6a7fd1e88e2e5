/*
 * Plays the server side of TCP connections for a test: the constructor opens the listening socket,
 * then a thread accepts one connection per handler and runs the handlers one after another. A
 * handler talks through a PeerConnection, which only borrows the descriptor; Serve closes it once
 * the handler returns. Waits on a connection share one deadline per call, so bytes trickling in
 * don't extend the timeout.
 */
#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

int ListenOnLoopback(int* port, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listen && ::listen(fd, 4) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("bind/listen on 127.0.0.1");
  *port = ntohs(address.sin_port);
  return fd;
}

// Never negative, since poll() takes a negative timeout as no limit: a deadline passed by 5 ms
// gives 0, a look without waiting.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

QByteArray PeerConnection::Receive(int n, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  QByteArray got;
  while (got.size() < n) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, MsLeft(deadline)) <= 0) break;
    char buffer[8192];
    // Asking only for what is still wanted leaves later bytes in the socket for the next call:
    // with n 10 and 6 received, 4.
    const ssize_t r = ::recv(fd_, buffer, std::min<qsizetype>(sizeof buffer, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buffer, r);
  }
  return got;
}

void PeerConnection::Send(const QByteArray& bytes) {
  ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}

bool PeerConnection::AwaitClose(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, MsLeft(deadline)) <= 0) return false;
    char buffer[4096];
    // Data that arrives is dropped; a receive error counts as a close too.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

QByteArray PeerConnection::ReceiveUntilClose(bool* closed, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  QByteArray got;
  *closed = false;
  for (;;) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, MsLeft(deadline)) <= 0) return got;
    char buffer[4096];
    const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
    if (r <= 0) {
      *closed = true;
      return got;
    }
    got.append(buffer, int(r));
  }
}

LoopbackPeer::LoopbackPeer(std::vector<Handler> handlers) {
  listener_ = ListenOnLoopback(&port_, true);
  thread_ = std::thread([this, handlers] { Serve(handlers); });
}

LoopbackPeer::~LoopbackPeer() {
  // Ends only the wait for a connection, within about 50 ms; a running handler is still waited
  // for. The join precedes the close because Serve writes listener_ too.
  stopping_ = true;
  Join();
  if (listener_ >= 0) ::close(listener_);
}

void LoopbackPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

void LoopbackPeer::Serve(std::vector<Handler> handlers) {
  for (size_t i = 0; i < handlers.size(); ++i) {
    int fd = -1;
    while (fd < 0 && !stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) > 0) fd = ::accept(listener_, nullptr, nullptr);
    }
    if (fd < 0) return;
    ++accepted_;
    // Closed before the last handler runs, so further attempts are refused meanwhile; -1 keeps the
    // destructor from closing it twice.
    if (i + 1 == handlers.size()) {
      ::close(listener_);
      listener_ = -1;
    }
    PeerConnection connection(fd);
    handlers[i](connection);
    ::close(fd);
  }
}

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }
