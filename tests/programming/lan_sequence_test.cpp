/*
 * Runs the LAN sequence from the window's fields to the last log line, against a fake window and a
 * device on loopback. ProgramOverLan returns when the run is over, whereas StartProgramOverLan
 * hands back a run that goes on by itself and reports to an observer. The image and the expected
 * type code are global state that the fixture fills before each test and clears after it. The echo
 * request is a lambda that records its target, unless a test puts the real one back.
 */
#include "programming/lan_sequence.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>

#include "common/errors.h"
#include "english_messages.h"
#include "fake_log.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "run_observer.h"
#include "support/closed_port.h"
#include "support/images.h"
#include "support/loopback_peer.h"
#include "support/programming/fake_sequence_host.h"
#include "support/programming/loopback_device.h"
#include "support/programming/short_timings.h"
#include "support/run_texts.h"

namespace {

// The window as the LAN sequence sees it, its fields filled in and a file
// that loads.
struct FakeHost : TFakeSequenceHost {
  FakeHost() {
    port = "2101";
    path = "/firmware/display.bin";
    // Only reports success: the fixture has already put the image into the global FirmwareImage.
    load = [] { return true; };
  }
};

class LanSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseEnglishMessages();
    ResetFirmwareState();
    // Bytes, Held and Count are set by hand, since the fake load fills none of them.
    FirmwareImage.Bytes = PatternImage(5000);
    FirmwareImage.Held = true;
    FirmwareImage.Count = 5000;
    std::memcpy(ExpectedTypeCode, "VQN1", 4);
    ShortTypeCode = false;
    timings = LoopbackLanTimings();
    // Reads echoAnswers when called, so a test can change the answer after SetUp.
    timings.echoRequest = [this](const QString& host, int timeoutMs) {
      echoes << QString("%1 within %2 ms").arg(host).arg(timeoutMs);
      return echoAnswers;
    };
  }
  void TearDown() override {
    ResetMessageCatalogue();
    ResetFirmwareState();
  }

  FakeHost host;
  TLanTimings timings;
  QStringList echoes;
  bool echoAnswers = true;
};

TEST_F(LanSequenceTest, ChecksBeforeTheRunStopInABox) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setUp;
    QString box;
    // How often the file was loaded: 0 where an empty field stops the run before the loading.
    int loads;
  } cases[] = {
      {"first octet empty", [](FakeHost& h) { h.octets[0] = ""; }, "warning: Fill in all fields",
       0},
      {"last octet empty", [](FakeHost& h) { h.octets[3] = ""; }, "warning: Fill in all fields", 0},
      {"port empty", [](FakeHost& h) { h.port = ""; }, "warning: Fill in all fields", 0},
      {"path empty", [](FakeHost& h) { h.path = ""; }, "warning: Select the BIN file to upload", 0},
      {"file not loaded", [](FakeHost& h) { h.load = [] { return false; }; },
       "error: No memory for new object", 1},
      {"no bytes",
       [](FakeHost& h) {
         // The load claims success but leaves no bytes, which is caught by a check of its own with
         // another message.
         h.load = [] {
           FirmwareImage.Release();
           return true;
         };
       },
       "error: Data error", 1},
      {"file not loaded, override on, nothing held",
       [](FakeHost& h) {
         // The override passes over a failed load, but not over an image without bytes.
         h.overrideHeld = true;
         h.load = [] {
           FirmwareImage.Release();
           return false;
         };
       },
       "error: Data error", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    c.setUp(fresh);
    // Some cases release the global image, so each case starts with its bytes restored.
    FirmwareImage.Bytes = PatternImage(5000);
    echoes.clear();
    ProgramOverLan(fresh, timings);
    EXPECT_EQ(fresh.boxes, QStringList({c.box}));
    EXPECT_EQ(fresh.loads, c.loads);
    EXPECT_TRUE(fresh.lines.isEmpty());
    EXPECT_TRUE(echoes.isEmpty());
  }
}

TEST_F(LanSequenceTest, NoEchoReplyLogsOneLine) {
  echoAnswers = false;
  host.octets[0] = "192";
  host.octets[1] = "168";
  // The octets are joined as typed: the leading zeros of "001" reach the echo request.
  host.octets[2] = "001";
  host.octets[3] = "10";
  timings.icmpTimeoutMs = 500;
  ProgramOverLan(host, timings);
  EXPECT_EQ(echoes, QStringList({"192.168.001.10 within 500 ms"}));
  EXPECT_EQ(host.lines, QStringList({"Device connecting error!"}));
  EXPECT_TRUE(host.boxes.isEmpty());
}

TEST_F(LanSequenceTest, UnrecognisedFileGoesOnWithTheOverride) {
  // The refused echo ends the run right after the checks; the one recorded echo shows that the
  // failed load did not stop it. The image itself is still held from SetUp.
  echoAnswers = false;
  host.overrideHeld = true;
  host.load = [] { return false; };
  ProgramOverLan(host, timings);
  EXPECT_TRUE(host.boxes.isEmpty());
  EXPECT_EQ(echoes.size(), 1);
}

TEST_F(LanSequenceTest, EchoErrorLeavesTheSequence) {
  timings.echoRequest = [](const QString& h, int) -> bool {
    throw VardelError(h + ": not an IPv4 address");
  };
  // An error from the echo request is passed on to the caller and is not logged as a failed
  // connection.
  EXPECT_THROW(ProgramOverLan(host, timings), VardelError);
  EXPECT_TRUE(host.lines.isEmpty());
}

TEST_F(LanSequenceTest, RealEchoRequestWithANonAddressRaises) {
  timings.echoRequest = nullptr;
  host.octets[3] = "1x";
  EXPECT_THROW(ProgramOverLan(host, timings), VardelError);
  EXPECT_TRUE(host.lines.isEmpty());
}

TEST_F(LanSequenceTest, NothingListensOnThePort) {
  const TClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  host.port = QString::number(closed.Port());
  // The echo is answered, so the run's head is logged before the connection fails with code 1.
  ProgramOverLan(host, timings);
  EXPECT_EQ(host.lines, LanRunHead() + QStringList({"Device connecting error!", FailureLine,
                                                    "Error has occured #1"}));
}

TEST_F(LanSequenceTest, PortTextThatIsNotANumberMeans2101) {
  EXPECT_EQ(LanPortNumber("abc"), 2101);
  // A number followed by other text is not read in part: "21x" gives the default and not 21.
  EXPECT_EQ(LanPortNumber("21x"), 2101);
  EXPECT_EQ(LanPortNumber("2102"), 2102);
  EXPECT_EQ(LanHostText(host), QString("127.0.0.1"));
}

TEST_F(LanSequenceTest, WholeRunOverLoopback) {
  DeviceOnLoopback device("VQN1");
  host.port = QString::number(device.Port());
  timings.echoRequest = nullptr;  // the real echo request, to 127.0.0.1
  ProgramOverLan(host, timings);
  EXPECT_EQ(host.lines,
            LanRunHead() + QStringList({"Checking the device firmware...",
                                        "Switching to BOOT mode...", "Connecting to bootloader...",
                                        "Sending data...", "..", BannerLine, "Task accomplished"}));
  // The 5000 bytes go as 4096 and 904, hence the two dots in the log above.
  EXPECT_EQ(device.Received(), PatternImage(5000));
  EXPECT_TRUE(device.problems.isEmpty()) << device.problems.join(", ").toStdString();
  EXPECT_TRUE(host.boxes.isEmpty());
}

TEST_F(LanSequenceTest, RunSendsTheImageItStartedWithAndIgnoresASecondClick) {
  DeviceOnLoopback device("VQN1");
  host.port = QString::number(device.Port());
  int secondRuns = 0;
  // Called from the waits inside the run, so the nested ProgramOverLan starts while the outer one
  // is still on the stack. The run guard turns it away at once; without that each nested run would
  // pump events and start another. The single echo shows that none got so far.
  host.onEvents = [&] {
    // A browse handled while the run waits, and the program button again.
    FirmwareImage.Bytes = QByteArray(7000, '\0');
    ++secondRuns;
    ProgramOverLan(host, timings);
  };
  ProgramOverLan(host, timings);
  EXPECT_GT(secondRuns, 0);
  EXPECT_EQ(echoes.size(), 1);
  EXPECT_EQ(device.Received(), PatternImage(5000));
  EXPECT_EQ(host.lines.last(), QString("Task accomplished"));
}

// The window's own start: the run goes on on its thread and holds the run
// guard until it has ended. A second start meanwhile returns no run, loads no
// file, shows no box, logs nothing and sends no echo request.
TEST_F(LanSequenceTest, StartedRunHoldsTheRunGuardUntilItEnds) {
  DeviceOnLoopback device("VQN1");
  host.port = QString::number(device.Port());
  // The first run waits in its echo request until the second start is over.
  std::mutex echoLock;
  QStringList echoed;
  std::promise<void> echoing;
  std::promise<void> release;
  // Runs on the run's own thread, hence the lock around echoed. The shared future lets more than
  // one run wait for the same release.
  timings.echoRequest = [&, released = release.get_future().share()](const QString& target, int) {
    {
      std::lock_guard<std::mutex> lock(echoLock);
      echoed << target;
      // Only the first call may do this, as a second set_value on a promise throws.
      if (echoed.size() == 1) echoing.set_value();
    }
    released.wait();
    return true;
  };
  TRecordingObserver observer;
  // Written from the observer while the run goes on, read here after it; it tells whether the
  // guard is still held when the last line is logged.
  std::atomic<bool> activeAtTheEnd{false};
  observer.onLine = [&](const QString& line) {
    if (line == QStringLiteral("Task accomplished")) activeAtTheEnd = ProgrammingRunActive();
  };
  const auto run = StartProgramOverLan(host, observer, timings);
  ASSERT_TRUE(run);
  ASSERT_EQ(echoing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Aimed elsewhere, so that a second run, were there one, leaves the device alone.
  FakeHost secondHost;
  const TClosedPort closed;
  secondHost.port = QString::number(closed.Port());
  TRecordingObserver second;
  const auto secondRun = StartProgramOverLan(secondHost, second, timings);
  // Until here the first run sat in its echo request, so the second start surely fell within it.
  release.set_value();
  EXPECT_EQ(secondRun, nullptr);
  ASSERT_TRUE(run->Wait(30000));
  // Were a second run returned, it would have to end before its host and observer go out of scope.
  if (secondRun) secondRun->Wait(30000);

  EXPECT_TRUE(run->Result().Succeeded());
  EXPECT_TRUE(activeAtTheEnd);
  EXPECT_FALSE(ProgrammingRunActive());
  EXPECT_EQ(device.Received(), PatternImage(5000));
  EXPECT_TRUE(second.Lines().isEmpty()) << second.Lines().join('|').toStdString();
  EXPECT_TRUE(second.Results().empty());
  EXPECT_EQ(secondHost.loads, 0);
  EXPECT_TRUE(secondHost.boxes.isEmpty());
  std::lock_guard<std::mutex> lock(echoLock);
  EXPECT_EQ(echoed, QStringList{"127.0.0.1"}) << "one echo request, the first run's";
}

TEST_F(LanSequenceTest, RejectedDeviceEndsWithCode4) {
  DeviceOnLoopback device("XYZ1");
  host.port = QString::number(device.Port());
  ProgramOverLan(host, timings);
  EXPECT_EQ(host.lines, LanRunHead() + QStringList({"Checking the device firmware...",
                                                    "! INVALID DEVICE TYPE ! XYZ1", FailureLine,
                                                    "Error has occured #4"}));
}

TEST_F(LanSequenceTest, ReopeningRefusedEndsWith999) {
  QByteArray query;
  // One callback means one connection: the peer accepts the type and acknowledges the boot switch,
  // but nothing listens when the link is reopened. "Switching to BOOT mode..." is missing because
  // it is logged only after the reopening.
  LoopbackPeer peer({[&](PeerConnection& c) {
    query = c.Receive(6);
    c.Send(Hex("0100") + "VQN1");
    c.Receive(5);
    c.Send(Hex("aaaa"));
    c.AwaitClose();
  }});
  host.port = QString::number(peer.Port());
  ProgramOverLan(host, timings);
  peer.Join();
  EXPECT_EQ(query, QByteArray("ChAnGe"));
  EXPECT_EQ(host.lines, LanRunHead() + QStringList({"Checking the device firmware...", FailureLine,
                                                    "Error has occured #999"}));
}

}  // namespace

namespace {

TEST_F(LanSequenceTest, WholeRunWithTheProgramsOwnWaits) {
  DeviceOnLoopback device("VQN1");
  host.port = QString::number(device.Port());
  FirmwareImage.Bytes = PatternImage(10000);
  ProgramOverLan(host);
  // Skips the three lines of the run's head. The 10000 bytes go as 4096, 4096 and 1808, so there
  // are three dots.
  EXPECT_EQ(host.lines.mid(3),
            QStringList({"Checking the device firmware...", "Switching to BOOT mode...",
                         "Connecting to bootloader...", "Sending data...", "...", BannerLine,
                         "Task accomplished"}));
  EXPECT_EQ(device.Received(), PatternImage(10000));
}

}  // namespace
