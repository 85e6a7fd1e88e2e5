// The scan against devices played by threads on loopback addresses: what it
// finds, what it sends (nothing without identifying, the type query alone
// with it), what it reads in each answer, and how fast a stop ends it.

#include "discovery/scan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "discovery/address_range.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"

namespace {

// A device's TCP port on one loopback address: takes one connection, keeps
// what comes on it until the scanner closes, and answers the type query
// with `reply` (nothing when empty). With `accept` false it only listens:
// the kernel completes the connection and nobody ever reads or answers.
class TFakeDevice {
 public:
  // The socket is bound and listening before the constructor returns, so a scan may connect right
  // away, even if the thread has not yet run. Port 0 lets the kernel choose a free one, which
  // Port() then tells.
  TFakeDevice(const QString& address, int port, QByteArray reply, bool accept = true)
      : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the bind succeed while closed connections of an earlier device on the same port are
    // still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
    // A failure is only noted here; a test has to check Bound() before it relies on the device.
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
             ::listen(listener_, 4) == 0;
    // Reads the address back, because with port 0 the number is known only after the bind.
    socklen_t length = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    // Started last, when the members Serve() uses are set. Without the thread the listener stays
    // open, but its connections wait in the kernel's queue.
    if (bound_ && accept) thread_ = std::thread([this] { Serve(); });
  }
  ~TFakeDevice() {
    // Serve() looks at the flag between polls of 50 ms, so the join is short. The listener is
    // closed only after the join, since the thread may still be polling it.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  bool Bound() const { return bound_; }
  int Port() const { return port_; }
  // Everything received on the connection once it has ended.
  QByteArray Received() {
    // The join is what makes received_ readable without a lock: the thread has written its last
    // byte by then. It can block for as long as Serve() runs. The joinable() test allows repeated
    // calls and devices that have no thread.
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  // Waits like Received(). The count is 0 or 1, as Serve() accepts once.
  int Connections() {
    if (thread_.joinable()) thread_.join();
    return connections_;
  }

 private:
  // Reads until the peer closes (or 5 s pass), answering the type query once.
  void Serve() {
    pollfd waiting{listener_, POLLIN, 0};
    // Up to 100 polls of 50 ms, so about 5 s for a connection to come; the reading loop below has
    // the same bound of its own.
    for (int i = 0; i < 100 && !stopping_; ++i)
      if (::poll(&waiting, 1, 50) > 0) break;
    // After a last poll that timed out revents is 0, so this also covers the case that nobody
    // connected.
    if (stopping_ || !(waiting.revents & POLLIN)) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    ++connections_;
    bool answered = false;
    char buffer[256];
    for (int i = 0; i < 100 && !stopping_; ++i) {
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // 0 is the peer's orderly close and a negative value an error; both end the connection.
      if (n <= 0) break;
      received_.append(buffer, int(n));
      // Searches all that has come so far, not just the last piece, so a query split over two
      // reads is still recognised.
      if (!answered && received_.contains("ChAnGe") && !reply_.isEmpty()) {
        ::send(fd, reply_.constData(), size_t(reply_.size()), MSG_NOSIGNAL);
        // The loop goes on reading after the answer, so whatever the scanner sends after its query
        // also lands in received_.
        answered = true;
      }
    }
    ::close(fd);
  }

  QByteArray reply_;
  int listener_ = -1;
  int port_ = 0;
  bool bound_ = false;
  // Atomic because the destructor sets it while the thread reads it.
  std::atomic<bool> stopping_{false};
  QByteArray received_;
  int connections_ = 0;
  std::thread thread_;
};

// The mutex allows the two callbacks to come from different threads. The tests read the fields
// without it, so they must do so only after Run() has returned.
class TRecordingObserver : public IScanObserver {
 public:
  void OnFound(const TFoundDevice& device) override {
    std::lock_guard<std::mutex> lock(mutex);
    found.push_back(device);
  }
  void OnProgress(int done, int total) override {
    std::lock_guard<std::mutex> lock(mutex);
    lastDone = done;
    lastTotal = total;
  }
  std::mutex mutex;
  std::vector<TFoundDevice> found;
  int lastDone = 0;
  int lastTotal = 0;
};

std::uint32_t HostOrder(const char* text) {
  in_addr a{};
  ::inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

// Short waits, and an echo that answers for the addresses given.
TScanOptions FastOptions(int port, bool identify) {
  TScanOptions options;
  options.port = port;
  options.identify = identify;
  options.connectTimeoutMs = 500;
  options.typeQuery.replyWaitMs = 400;
  options.typeQuery.typeCodeWaitMs = 200;
  options.typeQuery.drainFirstMs = 20;
  options.typeQuery.echoRequest = [](const QString& host, int) {
    return host.endsWith(QLatin1String(".10")) || host.endsWith(QLatin1String(".11"));
  };
  return options;
}

class ScanTest : public ::testing::Test {
 protected:
  // The expected labels are English, so the catalogue is loaded for each test and reset after it;
  // otherwise the language would carry over to later tests in the same process.
  void SetUp() override { TLanguageChanger().LoadLanguage(QStringLiteral("EN")); }
  void TearDown() override { ResetMessageCatalogue(); }
};

// One expected row of the result. The form is 4 or 2 for the kind of answer and 0 when none came;
// the code is the text CodeText() gives, with bytes in hex when they are not all printable.
struct TExpectedFind {
  const char* address;
  bool echo;
  TTypeVerdict verdict;
  int form;
  const char* code;
  const char* label;
};

TEST_F(ScanTest, IdentifyingReadsEachAnswerAndSendsOnlyTheTypeQuery) {
  // The first device picks the port; the others share it on their addresses.
  TFakeDevice fourByte("127.0.7.10", 0, QByteArray("\x01\x00VQN1", 6));
  const int port = fourByte.Port();
  // A 2-byte code comes bare, while the 4-byte answers have the bytes 01 00 before the code.
  TFakeDevice twoByte("127.0.7.11", port, "Qe");
  TFakeDevice silent("127.0.7.12", port, QByteArray());
  // The length is given because the zero byte would end a C string. After 01 00 the code is 58 59
  // 01 5A, and its unprintable 01 makes the expected text hex.
  TFakeDevice unknown("127.0.7.13", port, QByteArray("\x01\x00XY\x01Z", 6));
  // Only two of the four code bytes follow 01 00, so the form is 4 but the text stops at "VQ".
  TFakeDevice cutShort("127.0.7.14", port, QByteArray("\x01\x00VQ", 4));
  TFakeDevice neverAccepts("127.0.7.16", port, QByteArray(), false);
  for (TFakeDevice* d : {&fourByte, &twoByte, &silent, &unknown, &cutShort, &neverAccepts})
    ASSERT_TRUE(d->Bound());

  std::vector<std::uint32_t> addresses;
  // Eight addresses for six devices: nothing of this test listens on .9 and .15, which must not
  // show up as found.
  ASSERT_EQ(ParseAddressRange(QStringLiteral("127.0.7.9-16"), &addresses), QString());
  TRecordingObserver observer;
  const TScanResult result = TScan(addresses, FastOptions(port, true), &observer).Run();

  const TExpectedFind expected[] = {
      {"127.0.7.10", true, TTypeVerdict::Known, 4, "VQN1", "Firmware for device type E"},
      {"127.0.7.11", true, TTypeVerdict::Known, 2, "Qe", "Firmware for device type A"},
      {"127.0.7.12", false, TTypeVerdict::Silent, 0, "", "no answer to the type query"},
      {"127.0.7.13", false, TTypeVerdict::Unknown, 4, "<58 59 01 5A>", "unknown type"},
      {"127.0.7.14", false, TTypeVerdict::Unknown, 4, "VQ", "unknown type"},
      {"127.0.7.16", false, TTypeVerdict::Silent, 0, "", "no answer to the type query"},
  };
  // The rows are compared by index, so the result has to be in address order. For the observer
  // only the number of finds is checked, not their order.
  ASSERT_EQ(result.found.size(), std::size(expected));
  EXPECT_EQ(observer.found.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TFoundDevice& d = result.found[i];
    const TExpectedFind& e = expected[i];
    SCOPED_TRACE(e.address);
    EXPECT_EQ(d.address, HostOrder(e.address));
    EXPECT_EQ(d.port, port);
    EXPECT_EQ(d.echo, e.echo);
    EXPECT_EQ(d.verdict, e.verdict);
    EXPECT_EQ(d.type.Form(), e.form);
    EXPECT_EQ(d.CodeText(), QString::fromLatin1(e.code));
    EXPECT_EQ(d.Label(), QString::fromLatin1(e.label));
  }
  // Counts the addresses tried, including the two without a device, so it is 8 and not 6.
  EXPECT_EQ(result.scanned, 8);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(observer.lastDone, 8);
  EXPECT_EQ(observer.lastTotal, 8);
  // The type query and nothing after it: no boot switch.
  for (TFakeDevice* d : {&fourByte, &twoByte, &silent, &unknown, &cutShort}) {
    // The device that never accepts is left out of this loop: it has no thread, so its count would
    // be 0.
    EXPECT_EQ(d->Connections(), 1);
    EXPECT_EQ(d->Received(), QByteArray("ChAnGe"));
  }
}

TEST_F(ScanTest, ACodeOneByteOffAKnownOneIsUnknown) {
  // Each one differs from VQN1 or Qe in one byte, and is no other row's.
  const struct {
    const char* address;
    QByteArray reply;
    int form;
    const char* code;
  } cases[] = {
      {"127.0.7.50", QByteArray("\x01\x00WQN1", 6), 4, "WQN1"},
      {"127.0.7.51", QByteArray("\x01\x00VPN1", 6), 4, "VPN1"},
      {"127.0.7.52", QByteArray("\x01\x00VQO1", 6), 4, "VQO1"},
      {"127.0.7.53", QByteArray("\x01\x00VQN0", 6), 4, "VQN0"},
      {"127.0.7.54", QByteArray("Pe"), 2, "Pe"},
      {"127.0.7.55", QByteArray("Qd"), 2, "Qd"},
  };
  // Held by pointer because a device cannot be moved: its thread keeps the address of the object,
  // which must stay the same when the vector grows.
  std::vector<std::unique_ptr<TFakeDevice>> devices;
  int port = 0;
  for (const auto& c : cases) {
    // The port is 0 for the first device only; the later ones take the number the kernel chose for
    // it, since a scan tries one port on all addresses.
    devices.push_back(std::make_unique<TFakeDevice>(QString::fromLatin1(c.address), port, c.reply));
    ASSERT_TRUE(devices.back()->Bound());
    port = devices.back()->Port();
  }
  std::vector<std::uint32_t> addresses;
  ASSERT_EQ(ParseAddressRange(QStringLiteral("127.0.7.50-55"), &addresses), QString());
  // Every device answers at once: a busy machine may take its time.
  TScanOptions options = FastOptions(port, true);
  options.typeQuery.replyWaitMs = 10000;
  options.typeQuery.typeCodeWaitMs = 10000;
  const TScanResult result = TScan(addresses, options).Run();
  ASSERT_EQ(result.found.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].address);
    const TFoundDevice& d = result.found[i];
    EXPECT_EQ(d.address, HostOrder(cases[i].address));
    // The code came whole, so the verdict below rests on its bytes and not on a cut-off answer
    // like "VQ" in the test above.
    EXPECT_TRUE(d.type.Complete());
    EXPECT_EQ(d.type.Form(), cases[i].form);
    EXPECT_EQ(d.CodeText(), QString::fromLatin1(cases[i].code));
    EXPECT_EQ(d.verdict, TTypeVerdict::Unknown);
    EXPECT_EQ(d.Label(), QStringLiteral("unknown type"));
  }
}

TEST_F(ScanTest, WithoutIdentifyingNothingIsSent) {
  TFakeDevice device("127.0.7.30", 0, QByteArray("\x01\x00VQN1", 6));
  ASSERT_TRUE(device.Bound());
  std::vector<std::uint32_t> addresses;
  ASSERT_EQ(ParseAddressRange(QStringLiteral("127.0.7.29-31"), &addresses), QString());
  const TScanResult result = TScan(addresses, FastOptions(device.Port(), false)).Run();
  ASSERT_EQ(result.found.size(), 1u);
  EXPECT_EQ(result.found[0].AddressText(), QStringLiteral("127.0.7.30"));
  EXPECT_EQ(result.found[0].verdict, TTypeVerdict::NotAsked);
  EXPECT_EQ(result.found[0].Label(), QString());
  EXPECT_EQ(result.found[0].AnswerWord(), QString());
  // The port was found by a real connection, yet no byte went over it.
  EXPECT_EQ(device.Connections(), 1);
  EXPECT_EQ(device.Received(), QByteArray());
}

TEST_F(ScanTest, AStopEndsTheScanAtOnce) {
  // A device that never answers holds the type query for its whole wait.
  TFakeDevice silent("127.0.7.40", 0, QByteArray());
  ASSERT_TRUE(silent.Bound());
  std::vector<std::uint32_t> addresses;
  ASSERT_EQ(ParseAddressRange(QStringLiteral("127.0.7.40"), &addresses), QString());
  TScanOptions options = FastOptions(silent.Port(), true);
  options.typeQuery.replyWaitMs = 20000;
  TScan scan(addresses, options);
  QElapsedTimer clock;
  clock.start();
  // Run() blocks this thread, so the stop has to come from another. The 300 ms give the scan time
  // to connect and to begin waiting for the answer.
  std::thread stopper([&scan] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    scan.Stop();
  });
  const TScanResult result = scan.Run();
  // Joined before scan goes out of scope, as the thread holds a reference to it; a std::thread
  // destroyed while joinable would also end the program.
  stopper.join();
  EXPECT_TRUE(result.stopped);
  // Far below the 20 s the type query would wait; room for a busy machine.
  EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(ScanTest, StopWantedIsAskedWhileTheScanGoes) {
  TFakeDevice silent("127.0.7.41", 0, QByteArray());
  ASSERT_TRUE(silent.Bound());
  std::vector<std::uint32_t> addresses{HostOrder("127.0.7.41")};
  TScanOptions options = FastOptions(silent.Port(), true);
  options.typeQuery.replyWaitMs = 20000;
  QElapsedTimer clock;
  clock.start();
  // The function turns true only after 200 ms, so asking it once at the start would not do: the
  // scan has to ask again during the 20 s wait for the answer.
  const TScanResult result =
      TScan(addresses, options).Run([&clock] { return clock.elapsed() > 200; });
  EXPECT_TRUE(result.stopped);
  EXPECT_LT(clock.elapsed(), 5000);
}

TEST(ScanJobsTest, JobsAreBoundedByTheDescriptorsLeft) {
  // Even a request for 0 jobs gives 1.
  EXPECT_EQ(BoundScanJobs(1), 1);
  EXPECT_EQ(BoundScanJobs(0), 1);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // back without privileges.
  rlimit low = saved;
  low.rlim_cur = 364;  // (364 - 64) / 3 = 100 addresses at once
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Both values are taken under the low limit and checked after it is restored, so the rest of the
  // program does not run short of descriptors.
  const int bounded = BoundScanJobs(256);
  const int small = BoundScanJobs(20);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(bounded, 100);
  // 20 is below the bound of 100, so the number asked for stands.
  EXPECT_EQ(small, 20);
}

}  // namespace
