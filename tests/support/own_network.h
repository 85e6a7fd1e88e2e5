#pragma once
// A network namespace of the test's own, for tests that must see exactly
// what goes out (the kernel's ICMP counters count this namespace only) or
// need an address that answers no echo. A network namespace belongs to a
// thread, not to the process: the function runs on a thread that has left
// the test program's namespace, and every child it starts is born inside.
// Needs root (CAP_SYS_ADMIN); the namespace goes with the thread.

#include <sched.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

struct TOwnNetwork {
  // The loopback interface up, so 127.0.0.0/8 works; with `silent` the
  // kernel of the namespace answers no echo request at all.
  bool silent = false;

  // Runs `body` in the namespace; false (and `error` says why) when the
  // namespace could not be made.
  bool Run(const std::function<void()>& body, std::string* error) const {
    bool ready = false;
    std::thread inside([&] {
      if (::unshare(CLONE_NEWNET) != 0) {
        *error = "unshare(CLONE_NEWNET) failed";
        return;
      }
      std::string setup = "ip link set lo up";
      if (silent) setup += " && sysctl -q -w net.ipv4.icmp_echo_ignore_all=1";
      if (std::system(setup.c_str()) != 0) {
        *error = "cannot set up the namespace: " + setup;
        return;
      }
      ready = true;
      body();
    });
    inside.join();
    return ready;
  }

  // The namespace's count of ICMP echo requests sent ("Icmp: ... OutEchos"),
  // read on the namespace's thread; -1 when it cannot be read.
  static long OutEchos() {
    QFile snmp(QStringLiteral("/proc/thread-self/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly)) return -1;
    QList<QByteArray> names;
    for (const QByteArray& line : snmp.readAll().split('\n')) {
      if (!line.startsWith("Icmp: ")) continue;
      const QList<QByteArray> words = line.simplified().split(' ');
      if (names.isEmpty()) {
        names = words;
        continue;
      }
      const int at = int(names.indexOf("OutEchos"));
      return at > 0 && at < words.size() ? words[at].toLong() : -1;
    }
    return -1;
  }
};
