#pragma once
// A loopback address of the caller's own, for a listener that closes its port
// and binds it again later (a simulated line whose jig is empty between
// devices, a database server stopped and started again): on 127.0.0.1 the
// port is then free for any other process, and the many connections of tests
// running beside this one take their local ports from the same range the
// kernel hands out for port 0. On an address nobody else uses (every address
// of 127.0.0.0/8 is this machine's), only a listener on all addresses could
// take it.
// 127.A.B.C with A from 64 to 254, B any, C from 1 to 254: the tests' fixed
// addresses lie in 127.0.0.0/16; checked by binding it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QString>

inline QString OwnLoopbackAddress() {
  QRandomGenerator random = QRandomGenerator::securelySeeded();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const quint32 a = 64 + random.bounded(191u), b = random.bounded(256u),
                  c = 1 + random.bounded(254u);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl((127u << 24) | (a << 16) | (b << 8) | c);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) ::close(fd);
    if (bound) return QStringLiteral("127.%1.%2.%3").arg(a).arg(b).arg(c);
  }
  return QStringLiteral("127.0.0.1");
}
