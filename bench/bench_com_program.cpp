// Programs a 64 KiB image over a pseudo-terminal whose far side behaves like a
// serial line at 9600 baud, 8N1 (960 bytes per second each way), and prints
// how much longer the run took than the wire needs: the run time beyond its
// fixed waits divided by the wire time of all frames and replies.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/errors.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "programming/com_sequence.h"
#include "programming/frames.h"
#include "programming/protocol_state.h"

namespace {

using Clock = std::chrono::steady_clock;
// Integer division makes this 1041 µs, not 1041.67, so the simulated line runs about 0.06 % faster
// than the exact 960 bytes per second that main uses for the wire time.
constexpr auto ByteTime = std::chrono::microseconds(1000000 / 960);  // 10 bits at 9600 baud
constexpr int ImageSize = 64 * 1024;

// The device at the far end of the line. Bytes reach it one byte time after
// the previous one at the earliest, and its replies leave the same way.
class PacedDevice {
 public:
  // The descriptor stays main's: it is closed there only after the device thread has been joined.
  explicit PacedDevice(int master) : master_(master) {}

  // Plays the device's side of one whole run on its own thread. The loop ends when as many data
  // bytes have come in as the size frame announced, or when Stop() is called. No closing frame is
  // awaited.
  void Run() {
    ReadFrame(6);  // "ChAnGe"
    Reply("GT");
    ReadFrame(5);  // "StArT"
    Reply("\xAA\xAA");
    ReadFrame(4);  // "BoOt"
    Reply("\xAA\xAA");
    // The first four bytes are the size, high byte first: 00 01 00 00 is 65536. The casts to
    // quint8 keep a byte above 0x7F from being sign-extended over the higher bits.
    const QByteArray size = ReadFrame(5);
    quint32 n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | quint8(size[i]);
    Reply("\xAA\xAA");
    while (received_.size() < int(n) && !stop_) {
      const QByteArray header = ReadFrame(3);
      // A header starting 01 00 announces 256 data bytes. The next read then takes 260 and keeps
      // the first 256; the four bytes after the data are consumed unchecked, so that the next
      // header starts on a frame boundary.
      const int length = (quint8(header[0]) << 8) | quint8(header[1]);
      Reply("\xAA\xAA");
      received_ += ReadFrame(length + 4).left(length);
      Reply("\xAA\xAA");
    }
  }

  // Called from main's thread, hence the atomic flag. A waiting ReadFrame notices it within one
  // 100 ms poll.
  void Stop() { stop_ = true; }
  // This and WireBytes() read plain members that the device thread writes, so call them only after
  // joining it.
  const QByteArray& Received() const { return received_; }
  qint64 WireBytes() const { return wireBytes_; }

 private:
  // Collects count bytes and returns no earlier than a real line would have delivered the last
  // one. The pseudo-terminal hands bytes over at once, so the pace comes from inboundFree_, the
  // time at which the last byte has fully arrived.
  QByteArray ReadFrame(int count) {
    QByteArray frame;
    while (frame.size() < count && !stop_) {
      pollfd line{master_, POLLIN, 0};
      if (::poll(&line, 1, 100) <= 0 || !(line.revents & POLLIN)) continue;
      char buffer[8192];
      // Asking for no more than the frame still lacks leaves the following frame's bytes in the
      // terminal.
      const ssize_t n =
          ::read(master_, buffer, size_t(std::min<int>(count - frame.size(), sizeof buffer)));
      if (n <= 0) continue;
      const auto now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        // On an idle line the byte starts now, on a busy one after its predecessor. Five bytes
        // read together on an idle line are thus complete 5205 µs later.
        inboundFree_ = std::max(inboundFree_, now) + ByteTime;
      }
      frame.append(buffer, int(n));
    }
    std::this_thread::sleep_until(inboundFree_);  // the frame's last stop bit
    wireBytes_ += count;
    return frame;
  }

  // Sends exactly two bytes, whatever the string's length, so the argument must hold at least two.
  void Reply(const char* bytes) {
    auto next = Clock::now();
    for (int i = 0; i < 2; ++i) {
      // Both deadlines count from one start, so oversleeping the first does not delay the second.
      next += ByteTime;
      std::this_thread::sleep_until(next);  // a byte arrives whole after its wire time
      (void)!::write(master_, bytes + i, 1);
    }
    // A reply starts only after the frame before it has fully arrived. The two directions never
    // overlap here, which is why main may add up all bytes for the wire time.
    wireBytes_ += 2;
  }

  int master_;
  std::atomic<bool> stop_{false};
  Clock::time_point inboundFree_{};
  QByteArray received_;
  qint64 wireBytes_ = 0;
};

// Takes the user interface's place for ProgramOverCom: it keeps the info lines for main's check
// and answers message boxes at once, so no time goes into waiting for a user.
class BenchHost : public ISequenceHost {
 public:
  QStringList lines;
  SerialLink port;
  QByteArray image;

  void AddInfoLine(const QString& line) override { lines << line; }
  void AddProgressDot() override { ProcessPendingEvents(); }
  int ShowWarning(const QString& text) override { return Print(text); }
  int ShowError(const QString& text) override { return Print(text); }
  void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
  QString IpOctetText(int) const override { return {}; }
  QString PortText() const override { return {}; }
  QString PathText() const override { return QStringLiteral("bench.bin"); }
  // Puts main's pattern straight into the global image state, so no file access is part of the
  // timed run.
  bool LoadFirmwareImage(bool) override {
    FirmwareImage.Bytes = image;
    FirmwareImage.Held = true;
    // Has to begin with the same GT that PacedDevice::Run sends as its first reply.
    std::memcpy(ExpectedTypeCode, "GT\0\0", 4);
    ShortTypeCode = true;
    return true;
  }
  bool ServiceOverrideHeld() override { return false; }
  // Must match the COM3 link that main makes in the ports folder.
  int SelectedComPortNumber() override { return 3; }
  SerialLink& ComPort() override { return port; }

 private:
  static int Print(const QString& text) {
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
    return 0;
  }
};

// Returns the master descriptor, or -1 on failure. grantpt and unlockpt have to come before anyone
// opens the slave side, whose path goes to slavePath.
int OpenRawMaster(QString& slavePath) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0) return -1;
  slavePath = QString::fromLocal8Bit(::ptsname(master));
  return master;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString slavePath;
  const int master = OpenRawMaster(slavePath);
  if (master < 0) {
    std::perror("posix_openpt");
    return 1;
  }
  QTemporaryDir ports;
  QFile::link(slavePath, QDir(ports.path()).filePath(QStringLiteral("COM3")));

  BenchHost host;
  host.port.SetPortsFolder(ports.path());
  host.image.resize(ImageSize);
  // As 131 is odd, every 256 bytes in a row contain each byte value once (7, 138, 13, ...), so a
  // control character altered by the terminal would show in the comparison.
  for (int i = 0; i < ImageSize; ++i) host.image[i] = char((i * 131 + 7) & 0xFF);

  PacedDevice device(master);
  // The device must already be listening when the run starts, since the run waits for its replies.
  std::thread deviceThread([&device] { device.Run(); });
  const TComTimings timings;  // the program's own waits and time-outs
  QElapsedTimer clock;
  clock.start();
  // A failed run must still reach the join below: destroying a joinable std::thread ends the
  // program.
  try {
    ProgramOverCom(host, timings);
  } catch (const VardelError& e) {
    std::fprintf(stderr, "run failed: %s\n", e.what());
  }
  // Taken before Stop() and join(), so the device's last poll does not count as run time.
  const double runMs = double(clock.nsecsElapsed()) / 1e6;
  device.Stop();
  deviceThread.join();
  ::close(master);

  // The run counts as good only if its last line is message 1 and the device holds the image byte
  // for byte.
  const bool ok =
      !host.lines.isEmpty() && host.lines.last() == Msg(1) && device.Received() == host.image;
  const double fixedMs = timings.procedure.closeWaitMs + timings.procedure.openWaitMs;
  // For scale, the 65536 data bytes alone take 68.3 s.
  const double wireMs = double(device.WireBytes()) * 1000.0 / 960.0;
  std::printf("image %d bytes, %lld wire bytes, run %s\n", ImageSize,
              static_cast<long long>(device.WireBytes()), ok ? "ok" : "FAILED");
  std::printf("run %.1f ms, fixed waits %.1f ms, wire time %.1f ms\n", runMs, fixedMs, wireMs);
  std::printf("ratio (run - fixed waits) / wire time: %.4f (goal <= 1.02)\n",
              (runMs - fixedMs) / wireMs);
  // The exit code tells whether the image arrived, not whether the ratio met its goal.
  return ok ? 0 : 1;
}
