/*
 * Runs a row of simulated devices one after the other over a single port or link. TLine::Run calls
 * Seat for each device, and once more for one that failed without taking an image. Seat waits out
 * the empty time, opens a channel, runs a TDevice on it and closes it again. The device reports
 * through its SessionEnded callback, which updates the counters and sets the deadline that ends
 * its stay.
 */
#include "line.h"

#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void Say(const QString& text) {
  std::printf("%s\n", qPrintable(text));
  std::fflush(stdout);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Shared by both seatings of one device; the flags only ever go from false to true.
struct TSeating {
  bool imageDone = false;
  bool failed = false;
};

class TLine {
 public:
  TLine(const TDeviceOptions& device, const TLineOptions& line, int baud)
      : device_(device), line_(line), baud_(baud) {}

  int Run() {
    if (!line_.pty && !FindPort()) return 2;
    Say(line_.pty ? "PTY " + line_.link : QString("LISTENING %1").arg(port_));
    for (int n = 1; n <= line_.devices; ++n) {
      // With refuseEvery 3, devices 3, 6, 9 and so on refuse. The second seating passes false, so
      // the retry is not refused again.
      const bool refuses = line_.refuseEvery > 0 && n % line_.refuseEvery == 0;
      TSeating seating;
      if (!Seat(n, refuses, seating)) return 2;
      // A device that failed is taken off and put back, once.
      if (seating.failed && !seating.imageDone && !Seat(n, false, seating)) return 2;
    }
    Say(QString("RESULT line devices=%1 seatings=%2 images=%3 failed=%4")
            .arg(line_.devices)
            .arg(seatings_)
            .arg(images_)
            .arg(failures_));
    return images_ == line_.devices ? 0 : 1;
  }

 private:
  // The port every device of the line answers on, chosen once.
  bool FindPort() {
    // The probe goes away on return; only its port number is kept, so that a port picked for 0
    // stays the same for the whole line.
    TTcpChannel probe;
    const QString error = probe.Listen(line_.port, line_.bind);
    if (!error.isEmpty()) return Fail(error);
    port_ = probe.Port();
    return true;
  }

  // The jig is empty for ms. Behind a device server its port still takes
  // connections, one at a time, and whatever comes on them goes unanswered.
  bool StayEmpty(int ms) {
    if (!line_.server) {
      Pause(ms);
      return true;
    }
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    TTcpChannel server;
    const QString error = server.Listen(port_, line_.bind);
    if (!error.isEmpty()) return Fail(error);
    server.SetDeadline(end);
    char ignored[4096];
    while (server.WaitForPeer()) {
      while (server.Read(ignored, sizeof ignored, -1) >= 0) {
      }
    }
    return true;
  }

  bool Fail(const QString& text) {
    std::fprintf(stderr, "vardel-devsim: %s\n", qPrintable(text));
    return false;
  }

  std::unique_ptr<IChannel> Arrive(QString& error) {
    if (!line_.pty) {
      auto tcp = std::make_unique<TTcpChannel>();
      error = tcp->Listen(port_, line_.bind);
      return tcp;
    }
    auto pty = std::make_unique<TPtyChannel>();
    error = pty->Open();
    if (!error.isEmpty()) return pty;
    // QFile::link does not replace an existing name, so a link left behind would make the new one
    // fail.
    QFile::remove(line_.link);
    if (!QFile::link(pty->SlavePath(), line_.link)) error = "cannot make the link " + line_.link;
    return pty;
  }

  // One device on the jig, from its arrival to its leaving.
  bool Seat(int n, bool refuses, TSeating& seating) {
    if (!StayEmpty(line_.arriveMs)) return false;
    QString error;
    std::unique_ptr<IChannel> channel = Arrive(error);
    if (!error.isEmpty()) return Fail(error);
    if (baud_ > 0) channel = std::make_unique<TPacedChannel>(std::move(channel), baud_);
    // A device put back counts again: 10 devices of which 2 failed once make 12 seatings.
    ++seatings_;
    Say(QString("ARRIVE %1").arg(n));
    const Clock::time_point stayEnd = line_.stayMs > 0
                                          ? Clock::now() + std::chrono::milliseconds(line_.stayMs)
                                          : Clock::time_point::max();
    if (line_.stayMs > 0) channel->SetDeadline(stayEnd);
    TDeviceOptions options = device_;
    options.Name = QString("device %1").arg(n);
    options.RestartMs = line_.restartMs;
    options.GlitchAfter = line_.glitchAfter;
    options.GlitchMs = line_.glitchMs;
    options.Glitched = [n] { Say(QString("GLITCH %1").arg(n)); };
    if (refuses) {
      options.Fault = TFault();
      ParseFault("crc", "block:0", options.Fault);
    }
    // Taken after the pacing wrapper is in place, so the callback sets its deadline on the channel
    // the device really uses.
    IChannel& line = *channel;
    options.SessionEnded = [&, n](bool imageDone) {
      seating.imageDone = seating.imageDone || imageDone;
      seating.failed = seating.failed || !imageDone;
      if (imageDone) ++images_;
      if (!imageDone) ++failures_;
      Say(QString(imageDone ? "IMAGE %1" : "FAILED %1").arg(n));
      // The stay limit still wins: with stayMs 5000 and leaveAfterMs 1000, a session that ends at
      // 4500 ms leaves at 5000, not 5500. Without a limit stayEnd is the largest time point, so
      // the leave time is taken.
      line.SetDeadline(
          std::min(stayEnd, Clock::now() + std::chrono::milliseconds(line_.leaveAfterMs)));
    };
    TDevice(options, line).Run();
    channel.reset();
    if (line_.pty) QFile::remove(line_.link);
    Say(QString("LEAVE %1").arg(n));
    return true;
  }

  TDeviceOptions device_;
  TLineOptions line_;
  int baud_;
  int port_ = 0;
  int seatings_ = 0;
  int images_ = 0;
  int failures_ = 0;
};

}  // namespace

int RunLine(const TDeviceOptions& device, const TLineOptions& line, int baud) {
  return TLine(device, line, baud).Run();
}
