// LAN runs of the real ProgramOverLan, in this process, against the device
// simulator on loopback: the log line for line, the image that arrives, and
// every run error code a device can provoke.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include "firmware/firmware_image.h"
#include "lang/utlanguagechanger.h"
#include "support/closed_port.h"
#include "support/programming/fake_sequence_host.h"
#include "support/programming/short_timings.h"
#include "support/tool_runner.h"

namespace {

const QString Checking = "Checking the device firmware...";
const QString Switching = "Switching to BOOT mode...";
const QString Connecting = "Connecting to bootloader...";
const QString Sending = "Sending data...";

std::string Text(const QStringList& lines) { return lines.join('\n').toStdString(); }

class LanRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    TLanguageChanger().LoadLanguage("EN");
    ASSERT_TRUE(dir_.isValid());
  }

  QStringList Program(const TDevsim& sim, const QByteArray& image,
                      const TLanTimings& timings = ShortLanTimings()) {
    host_.octets = sim.Host().split('.');
    host_.port = QString::number(sim.Port());
    host_.path = WriteFile(dir_, "image.bin", image);
    ProgramOverLan(host_, timings);
    return host_.lines;
  }

  QByteArray Received() const {
    QFile file(dir_.filePath("received.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
  TFakeSequenceHost host_;
};

TEST_F(LanRunTest, SuccessfulRunLogsTenLinesDeliversTheImageAndReconnects) {
  const QByteArray image = MakeImage(5000, "VQN1");
  TDevsim sim({"--type", "VQN1", "--out", dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());

  const QStringList lines = Program(sim, image);

  EXPECT_EQ(Text(lines), Text(SuccessfulLanTranscript));
  EXPECT_TRUE(host_.boxes.isEmpty()) << Text(host_.boxes);
  ASSERT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
  // The boot switch is followed by a second connection, to the bootloader.
  EXPECT_TRUE(sim.ResultLine().contains("connections=2")) << sim.ResultLine().toStdString();
  EXPECT_TRUE(Received() == image);
}

struct TSizeCase {
  int Size;
  QStringList SimType;
  QByteArray Code;
  QString Dots;
};

TEST_F(LanRunTest, ImagesOfEveryShapeArriveWhole) {
  const TSizeCase cases[] = {
      {4096, {"--type", "VQN1"}, "VQN1", "."},   // one full block, no last block
      {4097, {"--type", "GMTZ"}, "GMTZ", ".."},  // a last block of one byte
      {10000, {"--type", "Qe"}, "Qe", "..."},    // 2-byte code
      {8300, {"--type-hex", "47543200"}, QByteArray("GT2\0", 4), "..."},  // zero byte in the code
      {200, {"--type", "Wu5E"}, "Wu5E", "."},                             // only a last block
  };
  for (const TSizeCase& c : cases) {
    SCOPED_TRACE(c.Size);
    ResetFirmwareState();
    host_.lines.clear();
    const QByteArray image = MakeImage(c.Size, c.Code, quint32(c.Size));
    TDevsim sim(c.SimType + QStringList{"--out", dir_.filePath("received.bin")});
    ASSERT_TRUE(sim.Started());
    const QStringList lines = Program(sim, image);
    EXPECT_EQ(Text(lines),
              Text(LanRunHead() + QStringList{Checking, Switching, Connecting, Sending, c.Dots} +
                   SuccessTail()));
    ASSERT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
    EXPECT_TRUE(Received() == image);
  }
}

// A device on a serial line behind a serial device server: every byte of a
// reply reaches the loader by itself, about a millisecond after the one before.
TEST_F(LanRunTest, DevicesOnAPacedLineAreProgrammedWhole) {
  const QByteArray codes[] = {"Qe", "VQN1"};
  for (const QByteArray& code : codes) {
    SCOPED_TRACE(code.toStdString());
    ResetFirmwareState();
    host_.lines.clear();
    const QByteArray image = MakeImage(5000, code);
    TDevsim sim({"--type", code, "--pace", "9600", "--out", dir_.filePath("received.bin")});
    ASSERT_TRUE(sim.Started());
    const QStringList lines = Program(sim, image);
    EXPECT_EQ(Text(lines), Text(SuccessfulLanTranscript));
    ASSERT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
    EXPECT_TRUE(Received() == image);
  }
}

struct TRunCase {
  const char* Name;
  QStringList SimArgs;
  QStringList Middle;  // the lines between the opening lines and the closing ones
  int Code;            // 0: the run succeeds
  bool Override = false;
};

void PrintTo(const TRunCase& c, std::ostream* os) { *os << c.Name; }

class LanRunCaseTest : public LanRunTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(LanRunCaseTest, LogsTheExchangeLinesAndEndsWithItsCode) {
  const TRunCase& c = GetParam();
  host_.overrideHeld = c.Override;
  TDevsim sim(QStringList{"--out", dir_.filePath("received.bin")} + c.SimArgs);
  ASSERT_TRUE(sim.Started());

  const QStringList lines = Program(sim, MakeImage(5000, "VQN1"));

  const QStringList tail = c.Code == 0 ? SuccessTail() : FailureTail(c.Code);
  EXPECT_EQ(Text(lines), Text(LanRunHead() + c.Middle + tail));
  EXPECT_TRUE(host_.boxes.isEmpty());
  // The simulator agrees: it has an image exactly when the run succeeded.
  EXPECT_EQ(sim.WaitForExit(), c.Code == 0 ? 0 : 1) << sim.Transcript().toStdString();
}

const QStringList UpToData = {Checking, Switching, Connecting, Sending};

INSTANTIATE_TEST_SUITE_P(
    Failures, LanRunCaseTest,
    ::testing::Values(
        TRunCase{"RejectedFourByteCode",
                 {"--type", "GMTZ"},
                 {Checking, "! INVALID DEVICE TYPE ! GMTZ"},
                 4},
        TRunCase{"NoCodeAfterFourByteMark",
                 {"--fault", "code-late:1200"},
                 {Checking, "Receiving data timeout"},
                 5},
        TRunCase{"TwoByteReplyForFourByteFile",
                 {"--type", "VQ"},
                 {Checking, "! INVALID DEVICE TYPE ! VQ"},
                 6},
        TRunCase{
            "BootSwitchRefused", {"--fault", "crc", "--at", "start"}, {Checking, "CRC Error!"}, 7},
        TRunCase{"HeaderRefused",
                 {"--fault", "crc", "--at", "header:0"},
                 UpToData + QStringList{"CRC Error!"},
                 8},
        TRunCase{"BlockOutOfRange",
                 {"--fault", "range", "--at", "block:0"},
                 UpToData + QStringList{"Value out of range", "."},
                 9},
        TRunCase{"LastHeaderFlashError",
                 {"--fault", "flash", "--at", "lastheader"},
                 UpToData + QStringList{".", "FLASH memory error"},
                 10},
        TRunCase{"LastBlockUnknownReply",
                 {"--fault", "unknown", "--at", "lastblock"},
                 UpToData + QStringList{".", "Unknown error! 17 34", "."},
                 11},
        TRunCase{"CodeStopsHalfWay", {"--fault", "code-split:1200"}, {Checking}, 31},
        TRunCase{"CodeStillShortAfterSecondRead",
                 {"--fault", "code-short:300"},
                 {Checking, "Receiving data timeout", "2"},
                 40},
        TRunCase{"SizeRefused",
                 {"--fault", "crc", "--at", "size"},
                 UpToData + QStringList{"CRC Error!"},
                 100},
        TRunCase{"GreetingAnsweredWithLoneByte",
                 {"--fault", "single", "--at", "boot"},
                 {Checking, Switching, Connecting, "Unknown error! 170 0"},
                 101},
        TRunCase{"BytesWaitingOnTheReconnection",
                 {"--fault", "preload:1234", "--at", "boot"},
                 {Checking, Switching, Connecting, "Unknown error! 18 52"},
                 101},
        TRunCase{"BootloaderSilentToGreeting",
                 {"--in-bootloader", "--fault", "silent", "--at", "boot"},
                 {Checking, Connecting, "Receiving data timeout 1"},
                 101},
        TRunCase{"ReconnectionRefused", {"--fault", "refuse-reconnect"}, {Checking}, 999}),
    [](const auto& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Tolerated, LanRunCaseTest,
    ::testing::Values(
        TRunCase{"DeviceAlreadyInBootloader",
                 {"--in-bootloader"},
                 {Checking, Connecting, Sending, ".."},
                 0},
        TRunCase{"CodeInTwoParts", {"--fault", "code-split:100"}, UpToData + QStringList{".."}, 0},
        TRunCase{"GarbageWaitingOnFirstConnection",
                 {"--fault", "preload:AAAA0100"},
                 UpToData + QStringList{".."},
                 0},
        TRunCase{"SlowButInTimeReply",
                 {"--fault", "late:300", "--at", "block:0"},
                 UpToData + QStringList{".."},
                 0},
        TRunCase{"RejectedCodeWithServiceOverride",
                 {"--type", "GMTZ"},
                 {Checking, "! INVALID DEVICE TYPE ! GMTZ", Switching, Connecting, Sending, ".."},
                 0,
                 true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LanRunTest, NothingListeningEndsWithCode1) {
  const TClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  host_.port = QString::number(closed.Port());
  host_.path = WriteFile(dir_, "image.bin", MakeImage(5000, "VQN1"));

  ProgramOverLan(host_, ShortLanTimings());

  EXPECT_EQ(Text(host_.lines),
            Text(LanRunHead() + QStringList{"Device connecting error!"} + FailureTail(1)));
}

// A device that misbehaves at any frame must never crash the run nor hold it
// past the waits it was given.
struct TMisbehaviour {
  const char* Kind;
  QString Line;       // what the exchange logs for an acknowledged frame
  int TypeQueryCode;  // the type query is read raw and ends differently
};

struct TFrameCode {
  const char* At;
  int Code;
};

TEST_F(LanRunTest, MisbehaviourAtEveryFrameEndsTheRunInTime) {
  const TMisbehaviour kinds[] = {
      {"drop", "", 101},
      {"single", "Unknown error! 170 0", 6},
      {"unknown", "Unknown error! 17 34", 6},
      {"silent", "Receiving data timeout 1", 101},
      {"late:3000", "Receiving data timeout 1", 101},
  };
  const TFrameCode frames[] = {{"typequery", 0},   {"start", 7},     {"boot", 101},
                               {"size", 100},      {"header:0", 8},  {"block:0", 9},
                               {"lastheader", 10}, {"lastblock", 11}};
  const TLanTimings timings = ShortLanTimings();
  // Every wait of one run put together, and room for the process around it
  // on a busy machine: the bound stays below the default reply wait alone,
  // so a run that took the default waits for the ones it was given, or one
  // held until its device gave up, still crosses it.
  const int boundMs = timings.replyWaitMs + 2 * timings.streamTimeoutMs +
                      timings.rebootCloseWaitMs + timings.rebootOpenWaitMs +
                      2 * timings.typeCodeWaitMs + timings.drainFirstMs + 6000;
  ASSERT_LT(boundMs, TLanTimings{}.replyWaitMs);
  for (const TMisbehaviour& kind : kinds) {
    for (const TFrameCode& frame : frames) {
      SCOPED_TRACE(std::string(kind.Kind) + " at " + frame.At);
      host_.lines.clear();
      TDevsim sim({"--fault", kind.Kind, "--at", frame.At});
      ASSERT_TRUE(sim.Started());
      QElapsedTimer clock;
      clock.start();
      const QStringList lines = Program(sim, MakeImage(5000, "VQN1"), timings);
      EXPECT_LT(clock.elapsed(), boundMs);
      const int code = frame.Code == 0 ? kind.TypeQueryCode : frame.Code;
      ASSERT_GE(lines.size(), 2);
      EXPECT_EQ(Text(lines.mid(lines.size() - 2)), Text(FailureTail(code))) << Text(lines);
      if (frame.Code != 0 && !kind.Line.isEmpty()) {
        EXPECT_TRUE(lines.contains(kind.Line)) << Text(lines);
      }
    }
  }
}

}  // namespace
