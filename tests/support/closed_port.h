#pragma once
// A port of 127.0.0.1 that refuses connections for as long as the object
// lives: a socket bound to it that never listens, so a connection is refused
// (RST) and no other process can take the port meanwhile, as it could a port
// found free and let go.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TClosedPort {
 public:
  TClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0)
      port_ = ntohs(at.sin_port);
  }
  ~TClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  TClosedPort(const TClosedPort&) = delete;
  TClosedPort& operator=(const TClosedPort&) = delete;

  // 0 when no port could be had.
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};
