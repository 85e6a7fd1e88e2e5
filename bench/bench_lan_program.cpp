// How much the loader adds to a LAN transfer: a 1 MiB image programmed with
// the real ProgramOverLan into vardel-devsim over loopback, its fixed waits
// taken out, against a bare blocking client that sends the same frames in the
// same order to the same simulator and keeps the same fixed waits (taken out
// the same way: after a wait the idle simulator is slower to answer, and
// that cost belongs to neither side). Both run on one processor. Goal:
// ratio <= 1.10.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "links/icmp_echo.h"
#include "links/serial_link.h"
#include "programming/frames.h"
#include "programming/lan_sequence.h"
#include "support/images.h"

namespace {

constexpr int ImageSize = 1 << 20;
constexpr int Rounds = 5;
// The drain's wait on a connection with nothing waiting, and the two waits
// around the reconnection.
constexpr double FixedWaitsMs = 100 + 500 + 1000;

class TBenchHost : public ISequenceHost {
 public:
  QString Port;
  QString Path;
  QString LastLine;

  void AddInfoLine(const QString& line) override { LastLine = line; }
  void AddProgressDot() override { QCoreApplication::processEvents(); }
  int ShowWarning(const QString& text) override { return Complain(text); }
  int ShowError(const QString& text) override { return Complain(text); }
  void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
  QString IpOctetText(int index) const override { return QStringList{"127", "0", "0", "1"}[index]; }
  QString PortText() const override { return Port; }
  QString PathText() const override { return Path; }
  bool LoadFirmwareImage(bool reportUnknown) override {
    const TFirmwareLoad load = ::LoadFirmwareImage(Path);
    if (const auto box = FirmwareLoadNotice(load, reportUnknown).ErrorMessage) Complain(Msg(*box));
    return load.Recognised();
  }
  bool ServiceOverrideHeld() override { return false; }
  int SelectedComPortNumber() override { return 0; }
  SerialLink& ComPort() override { return com_; }

 private:
  int Complain(const QString& text) {
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
    return 0;
  }
  SerialLink com_;
};

// The bare client: a plain blocking socket, no waits of its own.
class TBareClient {
 public:
  explicit TBareClient(int port) : port_(port) {}
  ~TBareClient() { Close(); }

  void Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port_));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
      throw std::runtime_error("bare client: cannot connect");
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Exchange(const char* frame, int count, int replyBytes = 2) {
    for (int sent = 0; sent < count;) {
      const ssize_t n = ::send(fd_, frame + sent, count - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("bare client: send failed");
      sent += int(n);
    }
    char reply[8];
    for (int got = 0; got < replyBytes;) {
      const ssize_t n = ::recv(fd_, reply + got, replyBytes - got, 0);
      if (n <= 0) throw std::runtime_error("bare client: no reply");
      got += int(n);
    }
    if (replyBytes == 2 && (uchar(reply[0]) != 0xAA || uchar(reply[1]) != 0xAA))
      throw std::runtime_error("bare client: frame refused");
  }

 private:
  int port_;
  int fd_ = -1;
};

// The protocol's fixed waits, as the loader keeps them: 100 ms for bytes
// waiting on a new connection, 500 ms before and 1000 ms after reconnecting.
void FixedWait(bool keep, int ms) {
  if (keep) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void BareRun(int port, const QByteArray& image, bool keepWaits) {
  TBareClient client(port);
  client.Connect();
  FixedWait(keepWaits, 100);
  client.Exchange("ChAnGe", 6, 6);  // 01 00 and the 4 code bytes
  client.Exchange("StArT", 5);
  client.Close();
  FixedWait(keepWaits, 500);
  client.Connect();
  FixedWait(keepWaits, 1000);
  client.Exchange("BoOt", 4);
  std::vector<quint8> frame(4100);
  const quint32 n = quint32(image.size());
  const quint8 size[5] = {quint8(n >> 24), quint8(n >> 16), quint8(n >> 8), quint8(n),
                          quint8((n >> 24) ^ (n >> 16) ^ (n >> 8) ^ n)};
  client.Exchange(reinterpret_cast<const char*>(size), 5);
  for (qsizetype offset = 0; offset < image.size(); offset += 4096) {
    const int length = int(std::min<qsizetype>(4096, image.size() - offset));
    const char header[3] = {char(length >> 8), char(length & 0xFF),
                            char((length >> 8) ^ (length & 0xFF))};
    client.Exchange(header, 3);
    const quint32 sum =
        BlockChecksum(reinterpret_cast<const quint8*>(image.constData() + offset), length);
    std::copy(image.constData() + offset, image.constData() + offset + length, frame.begin());
    for (int k = 0; k < 4; ++k) frame[length + k] = quint8(sum >> (24 - 8 * k));
    client.Exchange(reinterpret_cast<const char*>(frame.data()), length + 4);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// On a machine with few cores, whether the loader and the simulator land on
// the same processor or on two decides a run's time more than either side's
// code does. Both sides are measured on one processor, which the simulator
// inherits, so the loader and the bare client meet the same conditions.
void PinToOneProcessor() {
  const int cpu = sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu < 0 ? 0 : cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

int main(int argc, char** argv) {
  PinToOneProcessor();
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QByteArray image = MakeImage(ImageSize, "VQN1", 1);
  TBenchHost host;
  host.Path = dir.filePath("image.bin");
  QFile file(host.Path);
  if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) return 1;
  file.close();

  QProcess sim;
  sim.start(VARDEL_BINARY_DIR "/tools/vardel-devsim",
            {"--tcp", "0", "--type", "VQN1", "--keep-going", "--lifetime", "600"});
  if (!sim.waitForStarted() || !sim.waitForReadyRead(10000)) return 1;
  const int port = sim.readLine().trimmed().split(' ').value(1).toInt();
  host.Port = QString::number(port);

  TLanTimings noWaits;
  noWaits.drainFirstMs = 0;
  noWaits.rebootCloseWaitMs = 0;
  noWaits.rebootOpenWaitMs = 0;
  std::vector<double> loader, bare, loaderNoWaits, bareNoWaits;
  try {
    for (int round = 0; round < Rounds; ++round) {
      QElapsedTimer clock;
      clock.start();
      ProgramOverLan(host);
      loader.push_back(clock.nsecsElapsed() / 1e6 - FixedWaitsMs);
      // A failed run ends with a line carrying its error code.
      if (host.LastLine.contains('#')) {
        std::fprintf(stderr, "the loader's run failed: %s\n", qPrintable(host.LastLine));
        return 1;
      }
      clock.restart();
      ProgramOverLan(host, noWaits);
      loaderNoWaits.push_back(clock.nsecsElapsed() / 1e6);
      if (host.LastLine.contains('#')) {
        std::fprintf(stderr, "the loader's run failed: %s\n", qPrintable(host.LastLine));
        return 1;
      }
      clock.restart();
      BareRun(port, image, true);
      bare.push_back(clock.nsecsElapsed() / 1e6 - FixedWaitsMs);
      clock.restart();
      BareRun(port, image, false);
      bareNoWaits.push_back(clock.nsecsElapsed() / 1e6);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  sim.kill();
  sim.waitForFinished();

  // Two parts of the run that the bare client has no counterpart for, timed apart.
  QElapsedTimer clock;
  clock.start();
  host.LoadFirmwareImage(false);
  const double loadMs = clock.nsecsElapsed() / 1e6;
  clock.restart();
  const bool echoed = SendEchoRequest("127.0.0.1");
  const double echoMs = clock.nsecsElapsed() / 1e6;

  const double loaderMs = Median(loader), bareMs = Median(bare);
  std::printf("image %d bytes over loopback, median of %d runs\n", ImageSize, Rounds);
  std::printf("loader (ProgramOverLan minus %.0f ms of fixed waits): %.1f ms\n", FixedWaitsMs,
              loaderMs);
  std::printf("bare blocking client, same frames and waits, minus them: %.1f ms\n", bareMs);
  std::printf("without the waits (not the real timing): loader %.1f ms, bare client %.1f ms\n",
              Median(loaderNoWaits), Median(bareNoWaits));
  std::printf(
      "  of the loader's time: reading and checking the file %.1f ms, echo request %.1f ms%s\n",
      loadMs, echoMs, echoed ? "" : " (no reply)");
  std::printf("ratio loader / bare: %.3f (goal <= 1.10)\n", loaderMs / bareMs);
  return 0;
}
