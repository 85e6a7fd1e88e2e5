// The serial link on a pseudo-terminal: time-outs, errors, and the COM
// exchange of one frame with its reply.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "com_pty.h"
#include "common/errors.h"
#include "english_messages.h"
#include "fake_log.h"
#include "links/com_ports.h"
#include "links/serial_link.h"
#include "programming/com_sequence.h"
#include "programming/protocol_state.h"

namespace {

// Checks the serial link, the one-frame COM exchange on top of it, and the mapping of COM numbers
// to devices. The link tests open the slave side of a pseudo-terminal through OpenWith, while the
// test feeds, stalls or closes the other end and compares the elapsed time with the time-outs it
// set. The exchange tests reuse that fixture: they queue the reply first, send one frame, then
// compare the result, the log lines and the bytes that reached the device. The port tests need no
// terminal and work on plain names or on a temporary folder of links.
class SerialLinkTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test goes on without a terminal.
  // The English texts are needed because the exchange tests compare logged lines word for word.
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    UseEnglishMessages();
  }

  // The five values, in ms, are the interval between bytes, the read time per byte, the fixed read
  // time, the write time per byte and the fixed write time. A read of n bytes may thus take the
  // third value plus n times the second, a write the fifth plus n times the fourth.
  void OpenWith(const TSerialTimeouts& timeouts) {
    link.SetTimeouts(timeouts);
    link.SetPort(QStringLiteral("COM3"), pty.SlavePath());
    link.Open();
  }

  // Times one read of count bytes; the bytes read go to received.
  qint64 TimedRead(int count, QByteArray& received) {
    QByteArray buffer(count, '\0');
    QElapsedTimer clock;
    clock.start();
    const int n = link.Read(buffer.data(), count);
    const qint64 elapsed = clock.elapsed();
    // Read returns how many bytes came before it gave up, so the zeros that fill the rest of the
    // buffer are cut off. A silent line gives 0 and an empty array.
    received = buffer.left(n);
    return elapsed;
  }

  // Declared before link, so that link is destroyed first, while the terminal still exists.
  TPty pty;
  SerialLink link;
  TProtocolState state;
};

using R = TExchangeResult;

// Both bounds are included: for 1000 ms the reading may lie from 900 to 1100 ms.
void ExpectWithinTenPercent(qint64 measuredMs, qint64 expectedMs) {
  EXPECT_GE(measuredMs, expectedMs * 9 / 10) << "expected about " << expectedMs << " ms";
  EXPECT_LE(measuredMs, expectedMs * 11 / 10) << "expected about " << expectedMs << " ms";
}

TEST_F(SerialLinkTest, SilentPeerEndsTheReadAtTheTotalTimeOutNotTheInterval) {
  // The interval is the shortest time-out but must not start before a byte.
  OpenWith({200, 300, 400, 100, 1000});
  QByteArray received;
  // 400 ms fixed and 300 ms for each of the two bytes make 1000 ms. An interval that started with
  // the read would end it after about 200 ms.
  ExpectWithinTenPercent(TimedRead(2, received), 400 + 2 * 300);
  EXPECT_TRUE(received.isEmpty());
}

TEST_F(SerialLinkTest, GapAfterAByteEndsTheReadAtTheInterval) {
  // The total time-out (9 s) lies far beyond the interval (400 ms): a busy
  // machine may make the read end late, but only a read that ignored the
  // interval reaches the total.
  OpenWith({400, 3000, 3000, 100, 1000});
  // One of the two bytes wanted is waiting before the read begins, so the interval runs almost
  // from the start of the measurement.
  pty.Send("\xAA");
  QByteArray received;
  const qint64 elapsed = TimedRead(2, received);
  EXPECT_GE(elapsed, 400 * 9 / 10) << "the read must wait out the interval";
  EXPECT_LT(elapsed, 5000) << "the read must end at the interval, not the total time-out";
  EXPECT_EQ(received, QByteArray("\xAA"));
}

TEST_F(SerialLinkTest, EachByteRestartsTheInterval) {
  // The second byte comes 300 ms after the first, well within the 1 s
  // interval even when a busy machine wakes the device late; the read then
  // ends an interval after the second byte, not after the first, and far
  // before its total time-out (15 s).
  OpenWith({1000, 3000, 3000, 100, 1000});
  pty.Send("\x01");
  QElapsedTimer clock;
  clock.start();
  // Set on the device thread at the moment of sending, so a late wake-up moves the expected end
  // with it: a byte sent at 340 ms asks for a read of at least 340 + 900 = 1240 ms.
  std::atomic<qint64> secondAtMs{0};
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    secondAtMs = clock.elapsed();
    pty.Send("\x02");
  });
  QByteArray received;
  const qint64 elapsed = TimedRead(4, received);
  device.join();
  EXPECT_EQ(received, QByteArray("\x01\x02"));
  EXPECT_GE(elapsed, secondAtMs + 1000 * 9 / 10) << "the interval must start again at each byte";
  EXPECT_LT(elapsed, 5000) << "the read must end at the interval, not the total time-out";
}

TEST_F(SerialLinkTest, TotalTimeOutEndsATrickleThatKeepsTheIntervalAlive) {
  // Total for 3 bytes: 3 s. The bytes come 2 s apart, each within the 5 s
  // interval: the second 1 s before the total time-out, the third 1 s after.
  OpenWith({5000, 500, 1500, 100, 1000});
  pty.Send("\x01");
  std::thread device([this] {
    for (char b : {'\x02', '\x03'}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      pty.Send(QByteArray(1, b));
    }
  });
  QByteArray received;
  const qint64 elapsed = TimedRead(3, received);
  // Joined before the checks, because the thread still has its third byte to send after the read
  // has given up.
  device.join();
  EXPECT_GE(elapsed, 3000 * 9 / 10);
  EXPECT_LT(elapsed, 4000) << "the read must end at its total time-out";
  // The third byte is due at about 4 s, after the read has ended at 3 s, so only two bytes are
  // returned although three were asked for.
  EXPECT_EQ(received, QByteArray("\x01\x02"));
}

TEST_F(SerialLinkTest, ReadReturnsAsSoonAsAllBytesAreIn) {
  OpenWith({});  // the real 3 s time-outs: reaching one would fail the bound below
  pty.Send("\xAA\xAA");
  QByteArray received;
  EXPECT_LT(TimedRead(2, received), 1000);
  EXPECT_EQ(received, QByteArray("\xAA\xAA"));
}

TEST_F(SerialLinkTest, WriteDeliversTheWholeFrame) {
  OpenWith({});
  // Longer than the 4096-byte buffer in Received, which therefore has to join at least two reads.
  const QByteArray frame(4100, '\x5A');
  EXPECT_EQ(link.Write(frame.constData(), frame.size()), frame.size());
  EXPECT_EQ(pty.Received(), frame);
}

TEST_F(SerialLinkTest, StalledWriteGivesUpAfterItsLimitAndLeavesNothingBehind) {
  OpenWith({3000, 3000, 3000, 20, 400});
  pty.StopOutput();
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(link.Write("ChAnGe", 6), 0);
  const qint64 elapsed = clock.elapsed();
  // Six bytes at 20 ms and the fixed 400 ms make a limit of 520 ms, far below the 3 s values given
  // for reading.
  EXPECT_GE(elapsed, 6 * 20 + 400);
  EXPECT_LT(elapsed, 3000) << "the write must give up at its own limit";
  pty.RestartOutput();
  // The bytes of the failed write must have been dropped from the line's queue. Otherwise they
  // would go out ahead of this frame as soon as output runs again.
  EXPECT_EQ(link.Write("BoOt", 4), 4);
  EXPECT_EQ(pty.Received(), QByteArray("BoOt"));
}

TEST_F(SerialLinkTest, VanishedDeviceIsAnErrorNamingThePort) {
  OpenWith({200, 200, 200, 100, 1000});
  // A lost line has to surface as an exception, since a read that returns 0 bytes already means a
  // time-out.
  pty.CloseMaster();
  char buffer[2];
  try {
    link.Read(buffer, 2);
    FAIL() << "a read on a hung-up line must fail";
  } catch (const VardelError& e) {
    EXPECT_TRUE(e.Text().contains(QStringLiteral("COM3"))) << e.what();
    EXPECT_TRUE(e.Text().contains(pty.SlavePath())) << e.what();
  }
}

TEST_F(SerialLinkTest, CloseTwiceAndReopenWork) {
  OpenWith({});
  link.Close();
  link.Close();
  EXPECT_FALSE(link.IsOpen());
  // Neither the port nor the time-outs are set again: they must survive Close.
  link.Open();
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.Write("x", 1), 1);
  EXPECT_EQ(pty.Received(), QByteArray("x"));
}

TEST(SerialLinkOpen, FailureNamesPortDeviceAndReason) {
  QTemporaryDir dir;
  const QString device = dir.filePath(QStringLiteral("ttyGone"));
  SerialLink link;
  link.SetPort(QStringLiteral("COM4"), device);
  try {
    link.Open();
    FAIL() << "opening a missing device must fail";
  } catch (const VardelError& e) {
    EXPECT_TRUE(e.Text().contains(QStringLiteral("COM4"))) << e.what();
    EXPECT_TRUE(e.Text().contains(device)) << e.what();
    EXPECT_TRUE(e.Text().contains(QStringLiteral("No such file or directory"))) << e.what();
  }
  EXPECT_FALSE(link.IsOpen());
}

// ---- the COM exchange ----

struct ExchangeCase {
  const char* name;
  // False expects an acknowledgement from the device, true takes the two reply bytes as its type
  // code.
  bool raw;
  QByteArray reply;  // what the device has sent when the frame goes out
  TExchangeResult result;
  // The whole log of the exchange, so an empty list means that nothing may be logged.
  QStringList lines;
};

// Test listings name a case by its name, not by a dump of its bytes.
void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

class ComExchangeTest : public SerialLinkTest,
                        public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ComExchangeTest, ReplyGivesResultAndLine) {
  const ExchangeCase& c = GetParam();
  OpenWith({150, 150, 150, 100, 1000});
  state.rawReplyMode = c.raw;
  // Marker values that show whether the exchange touched typeReply: they must still be there
  // unless the result is TypeReplyStored.
  state.typeReply[0] = 'x';
  state.typeReply[1] = 'y';
  // The reply is queued before the command goes out, so an exchange that discarded pending input
  // before writing would lose it and time out.
  pty.Send(c.reply);
  FakeLog log;
  const quint8 frame[] = {'B', 'o', 'O', 't'};
  EXPECT_EQ(SendCommandOverCom(log, state, frame, 4, link), c.result);
  EXPECT_EQ(log.lines, c.lines);
  EXPECT_EQ(pty.Received(), QByteArray("BoOt"));
  const bool stored = c.result == R::TypeReplyStored;
  // The reply is indexed only when it was stored, which keeps the silent cases from reading an
  // empty array.
  EXPECT_EQ(state.typeReply[0], stored ? quint8(c.reply[0]) : quint8('x'));
  EXPECT_EQ(state.typeReply[1], stored ? quint8(c.reply[1]) : quint8('y'));
}

// The unknown replies are logged as decimal bytes: 0x11 0x22 gives 17 34, and a lone 0xAA gives
// 170 0, the missing byte counting as 0. In raw mode even AA AA is stored as a type code, not
// taken as an acknowledgement. The reply with a zero byte passes its length, since the array would
// otherwise end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Replies, ComExchangeTest,
    ::testing::Values(
        ExchangeCase{"Ack", false, QByteArray("\xAA\xAA"), R::Acknowledged, {}},
        ExchangeCase{"Crc", false, QByteArray("\xCC\xCC"), R::Refused, {"CRC Error!"}},
        ExchangeCase{"Range", false, QByteArray("\xFE\xFE"), R::Refused, {"Value out of range"}},
        ExchangeCase{"Flash", false, QByteArray("\x65\x65"), R::Refused, {"FLASH memory error"}},
        ExchangeCase{"Unknown", false, QByteArray("\x11\x22"), R::Failed, {"Unknown error! 17 34"}},
        ExchangeCase{"LoneAck", false, QByteArray("\xAA"), R::Failed, {"Unknown error! 170 0"}},
        ExchangeCase{"Silent", false, QByteArray(), R::Failed, {"Receiving data timeout 2"}},
        ExchangeCase{"RawFourByteForm", true, QByteArray("\x01\x00", 2), R::TypeReplyStored, {}},
        ExchangeCase{"RawAck", true, QByteArray("\xAA\xAA"), R::TypeReplyStored, {}},
        ExchangeCase{"RawSilent", true, QByteArray(), R::NoTypeReply, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialLinkTest, UnwrittenFrameIsASendingTimeoutInBothModes) {
  OpenWith({150, 150, 150, 10, 50});
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "acknowledge");
    state.rawReplyMode = raw;
    pty.StopOutput();
    // Stopping output does not hold up this direction, so a good acknowledgement is waiting. An
    // exchange that read on after its failed write would find it and not end as Failed.
    pty.Send("\xAA\xAA");
    FakeLog log;
    EXPECT_EQ(SendCommandOverCom(log, state, state.typeReply, 2, link), R::Failed);
    EXPECT_EQ(log.lines, QStringList{"Sending data timeout"});
    pty.RestartOutput();
    char drop[2];
    // Takes the unread acknowledgement off the line, so the second round starts with an empty
    // input.
    link.Read(drop, 2);
  }
}

TEST_F(SerialLinkTest, VanishedDeviceIsAConnectionErrorOfTheExchange) {
  OpenWith({150, 150, 150, 100, 1000});
  pty.CloseMaster();
  FakeLog log;
  const quint8 frame[] = {'S', 't', 'A', 'r', 'T'};
  // The link's exception must not leave the exchange: it becomes a result and one log line.
  EXPECT_EQ(SendCommandOverCom(log, state, frame, 5, link), R::Refused);
  EXPECT_EQ(log.lines, QStringList{"Connection error - exception!"});
}

// ---- COM numbers and their devices ----

TEST(ComPortNames, FormedWithTheDevicePrefixAboveNine) {
  const std::pair<int, const char*> cases[] = {{1, "COM1"},          {3, "COM3"},
                                               {9, "COM9"},          {10, "\\\\.\\COM10"},
                                               {12, "\\\\.\\COM12"}, {20, "\\\\.\\COM20"}};
  for (const auto& [number, name] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(ComPortName(number), QString::fromLatin1(name));
    // Both forms must lead back to the number, so the prefix is accepted as well as produced.
    EXPECT_EQ(ComPortNumber(ComPortName(number)), number);
  }
}

TEST(ComPortNames, OnlyWellFormedNamesCarryANumber) {
  // Zero stands for no number. Leading zeros, lower case, and characters before or after the name
  // all disqualify it.
  for (const char* name :
       {"COM0", "COM03", "com3", "COM", "COM3x", " COM3", "\\\\.\\\\.\\COM12", "LPT1", "COM-1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ComPortNumber(QString::fromLatin1(name)), 0);
  }
}

class ComPortFolderTest : public ::testing::Test {
 protected:
  void Link(const QString& name, const QString& target) {
    ASSERT_TRUE(QFile::link(target, dir.filePath(name)));
  }
  // Dangling links hide the ports the test did not set up, whatever
  // /dev/ttyS* this machine has.
  void HideOtherPorts() {
    for (int n = FirstListedComPort; n <= LastListedComPort; ++n) {
      const QString name = QStringLiteral("COM%1").arg(n);
      // Both tests are needed: exists follows a link and is false for a dangling one, so only
      // isSymLink notices a dangling link the test made itself, while a plain file is found by
      // exists. Linking over either would fail.
      if (!QFileInfo(dir.filePath(name)).isSymLink() && !QFile::exists(dir.filePath(name)))
        Link(name, dir.filePath(QStringLiteral("none")));
    }
  }
  QTemporaryDir dir;
};

TEST_F(ComPortFolderTest, LinkInTheFolderNamesTheDevice) {
  Link(QStringLiteral("COM3"), QStringLiteral("/dev/null"));
  EXPECT_EQ(ComPortDevicePath(3, dir.path()), QStringLiteral("/dev/null"));
  // Without a link the device number is one below the COM number: COM5 falls back to ttyS4, COM1
  // to ttyS0.
  EXPECT_EQ(ComPortDevicePath(5, dir.path()), QStringLiteral("/dev/ttyS4"));
  EXPECT_EQ(ComPortDevicePath(1, dir.path()), QStringLiteral("/dev/ttyS0"));
}

TEST_F(ComPortFolderTest, ProbeWantsAnExistingCharacterDevice) {
  Link(QStringLiteral("COM3"), QStringLiteral("/dev/null"));
  Link(QStringLiteral("COM4"), dir.filePath(QStringLiteral("missing")));  // dangling
  Link(QStringLiteral("COM5"), dir.path());                               // a folder
  QFile plain(dir.filePath(QStringLiteral("COM6")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  Link(QStringLiteral("COM7"), QStringLiteral("/dev/zero"));
  const std::pair<const char*, bool> cases[] = {{"COM3", true},  {"COM4", false}, {"COM5", false},
                                                {"COM6", false}, {"COM7", true},  {"COM03", false},
                                                {"COMx", false}};
  for (const auto& [name, exists] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ComPortExists(QString::fromLatin1(name), dir.path()), exists);
  }
  HideOtherPorts();
  // COM4, COM5 and COM6 are present as names but lead to nothing, a folder and a plain file, so
  // only 3 and 7 are listed.
  EXPECT_EQ(PresentComPorts(dir.path()), (std::vector<int>{3, 7}));
}

TEST_F(ComPortFolderTest, OnlyAPortAboveTwentyGivesNoPorts) {
  Link(QStringLiteral("COM21"), QStringLiteral("/dev/null"));
  HideOtherPorts();
  // Asking for a port by name has no upper limit at 20; only the listing stops there.
  EXPECT_TRUE(ComPortExists(QStringLiteral("COM21"), dir.path()));
  EXPECT_TRUE(PresentComPorts(dir.path()).empty());
}

TEST(ComPortFolder, DefaultFollowsXdgConfigHome) {
  QTemporaryDir dir;
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  const QString folder = DefaultComPortsFolder();
  // Restored before the check, as the environment is shared by the whole process. A null value
  // means the variable was not set, so it is removed again rather than left empty.
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
  EXPECT_EQ(folder, dir.path() + QStringLiteral("/Telmar/Vardel/ports"));
}

}  // namespace
