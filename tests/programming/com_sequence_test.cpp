// The COM programming sequence: whole runs over a pseudo-terminal against the
// device simulator, and the checks before a run.

#include "programming/com_sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <optional>

#include "com_pty.h"
#include "common/errors.h"
#include "english_messages.h"
#include "firmware/firmware_image.h"
#include "run_observer.h"
#include "support/child_process.h"
#include "support/images.h"
#include "support/programming/fake_sequence_host.h"
#include "support/programming/short_timings.h"
#include "support/run_texts.h"

namespace {

// True when a descriptor of this process is open on the device.
bool DeviceOpenHere(const QString& device) {
  // Each entry here is a link to what the descriptor has open. QDir::System is needed because
  // links to terminals are device files, which QDir::Files alone leaves out.
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
    if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device) return true;
  return false;
}

// The window as the sequence sees it, with a firmware file that "loads" as
// the test says.
struct FakeComHost : TFakeSequenceHost {
  // Left empty, it makes load report that no image is held.
  QByteArray image;
  QByteArray typeCode = "GT";  // 2 or 4 bytes
  // What load returns, whatever the image holds, so a test can combine a refused load with bytes
  // that are present.
  bool loadAnswer = true;

  // The path is set so that a run gets past the check for an empty one. The lambda reads the
  // members when the sequence calls it, so tests may change them after construction; it also keeps
  // this, so the host must stay where it was built. Loading fills the global firmware state as a
  // real load would: GT copies two bytes and sets ShortTypeCode, VQN1 copies four and clears it.
  FakeComHost() {
    path = QStringLiteral("/firmware/device.bin");
    load = [this] {
      FirmwareImage.Bytes = image;
      FirmwareImage.Held = !image.isEmpty();
      std::memcpy(ExpectedTypeCode, typeCode.constData(), size_t(typeCode.size()));
      ShortTypeCode = typeCode.size() == 2;
      return loadAnswer;
    };
  }
};

// Gives each test a host whose ports are links in a temporary folder, and a simulator process to
// stand behind one of them. The usual order is StartDevice, then the image and type code, then the
// run, then ReceivedImage.
class ComSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseEnglishMessages();
    // The firmware state is global, so it is cleared before and after each test to keep one test's
    // image and type code out of the next.
    ResetFirmwareState();
    host.com.SetPortsFolder(ports.path());
  }
  void TearDown() override {
    // A run that fails early can leave the simulator waiting, so it is ended here in any case.
    devsim.Kill();
    ResetFirmwareState();
  }

  // Links COMn to the device and selects that port. QFile::link does not replace an existing name,
  // so a test that maps a second device has to use another number.
  void MapPort(int number, const QString& device) {
    ASSERT_TRUE(
        QFile::link(device, QDir(ports.path()).filePath(QStringLiteral("COM%1").arg(number))));
    host.selectedPort = number;
  }

  // Starts the simulator on a new pseudo-terminal and maps the port to it.
  void StartDevice(int number, QStringList arguments) {
    const QString program = QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-devsim");
    if (!QFileInfo::exists(program)) GTEST_SKIP() << "build the vardel-devsim target first";
    arguments << QStringLiteral("--pty") << QStringLiteral("--out") << outPath
              << QStringLiteral("--lifetime") << QStringLiteral("60");
    ASSERT_TRUE(devsim.Start(program, arguments));
    // The simulator reports its terminal on its first line: "PTY /dev/pts/7" gives the path
    // /dev/pts/7 once the four leading characters are cut. If nothing comes within 5 s the line is
    // empty and the check below fails.
    const QByteArray line = devsim.ReadLine(5000);
    ASSERT_TRUE(line.startsWith("PTY ")) << line.constData();
    devicePath = QString::fromLocal8Bit(line.mid(4).trimmed());
    MapPort(number, devicePath);
  }

  // Waits up to 5 s for the simulator to exit before reading the file, so that a half-written
  // image is not compared. A file that cannot be opened gives an empty array, which then differs
  // from the image sent.
  QByteArray ReceivedImage() {
    devsim.WaitForExit(5000);
    QFile out(outPath);
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
  }

  FakeComHost host;
  QTemporaryDir ports;
  QTemporaryDir work;
  // Initialised from work, so it has to be declared after it. Every simulator of a test writes to
  // this one path, so an image must be checked before the next device starts.
  QString outPath = work.filePath(QStringLiteral("received.bin"));
  TChildProcess devsim;
  QString devicePath;
};

struct TranscriptCase {
  int port;
  // The port name as the log shows it, with the device prefix for numbers above nine.
  const char* name;
};

// Test listings name a case by its name, not by a dump of its bytes.
void PrintTo(const TranscriptCase& c, std::ostream* out) { *out << c.name; }

class ComTranscriptTest : public ComSequenceTest,
                          public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(ComTranscriptTest, SuccessfulRunLogsLineForLineAndDeliversTheImage) {
  StartDevice(GetParam().port, {QStringLiteral("--type"), QStringLiteral("GT")});
  host.image = RandomImage(5000);
  ProgramOverCom(host, ShortComTimings());
  // The whole log is compared, so an extra or missing line fails too. The line on opening the port
  // is expected in Polish even though the English texts are selected.
  const QStringList expected = {
      BannerLine,
      BannerRuleLine,
      QStringLiteral("Otwieranie portu ") + QLatin1String(GetParam().name),
      QStringLiteral("Checking the device firmware..."),
      QStringLiteral("Switching to BOOT mode..."),
      QStringLiteral("Connecting to bootloader..."),
      QStringLiteral("Sending data..."),
      QStringLiteral(".."),
      BannerLine,
      QStringLiteral("Task accomplished")};
  EXPECT_EQ(host.lines, expected);
  EXPECT_FALSE(host.com.IsOpen());
  // Closing the port must not clear the path of the device it was last opened on.
  EXPECT_EQ(host.com.DevicePath(), devicePath);
  EXPECT_EQ(ReceivedImage(), host.image);
}

// One port on each side of the limit at which names take the device prefix. The test is named by
// number, because backslashes are not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Ports, ComTranscriptTest,
                         ::testing::Values(TranscriptCase{3, "COM3"},
                                           TranscriptCase{12, "\\\\.\\COM12"}),
                         [](const auto& info) { return "COM" + std::to_string(info.param.port); });

// A device paced at the line's own 9600 baud hands over its replies a byte at
// a time; the port's read gathers them by its interval time-out.
TEST_F(ComSequenceTest, DeviceOnAPacedLineIsReadWhole) {
  // The two code lengths use different ports because both rounds share one folder of links, where
  // COM3 can be made only once.
  const struct {
    int port;
    QByteArray code;
  } cases[] = {{3, "GT"}, {4, "VQN1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.toStdString());
    // The host is shared by both rounds and would otherwise still hold the first log.
    host.lines.clear();
    StartDevice(c.port, {QStringLiteral("--type"), QString::fromLatin1(c.code),
                         QStringLiteral("--pace"), QStringLiteral("9600")});
    host.typeCode = c.code;
    host.image = RandomImage(5000);
    ProgramOverCom(host, ShortComTimings());
    const QStringList expected = {BannerLine,
                                  BannerRuleLine,
                                  QStringLiteral("Otwieranie portu COM%1").arg(c.port),
                                  QStringLiteral("Checking the device firmware..."),
                                  QStringLiteral("Switching to BOOT mode..."),
                                  QStringLiteral("Connecting to bootloader..."),
                                  QStringLiteral("Sending data..."),
                                  QStringLiteral(".."),
                                  BannerLine,
                                  QStringLiteral("Task accomplished")};
    EXPECT_EQ(host.lines, expected);
    EXPECT_EQ(ReceivedImage(), host.image);
  }
}

TEST_F(ComSequenceTest, UnwrittenTypeQueryGoesOnWithTheGreeting) {
  // The device already runs its bootloader, so the run can succeed without the type query and
  // without the switch to BOOT mode, whose line is missing from the log below.
  StartDevice(3, {QStringLiteral("--in-bootloader")});
  // Output of the line stays stopped until the type query has given up.
  const int line = ::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NOCTTY);
  // Stopping output acts on the terminal, not on this descriptor, so it also holds back what the
  // sequence writes through its own.
  ASSERT_GE(line, 0);
  ::tcflow(line, TCOOFF);
  // Output is released as soon as the time-out of the type query is logged, so the greeting that
  // follows gets through. Releasing it sooner would let the query succeed, later would fail the
  // greeting as well.
  host.onLine = [line](const QString& text) {
    if (text == QLatin1String("Sending data timeout")) ::tcflow(line, TCOON);
  };
  // This size gives the same two dots in the log as the 5000 bytes of the other runs.
  host.image = RandomImage(4097);
  ProgramOverCom(host, ShortComTimings());
  ::close(line);
  const QStringList expected = {BannerLine,
                                BannerRuleLine,
                                QStringLiteral("Otwieranie portu COM3"),
                                QStringLiteral("Checking the device firmware..."),
                                QStringLiteral("Sending data timeout"),
                                QStringLiteral("Connecting to bootloader..."),
                                QStringLiteral("Sending data..."),
                                QStringLiteral(".."),
                                BannerLine,
                                QStringLiteral("Task accomplished")};
  EXPECT_EQ(host.lines, expected);
  EXPECT_EQ(ReceivedImage(), host.image);
}

TEST_F(ComSequenceTest, FourByteCodeOfWhichTwoBytesArriveIsRejected) {
  StartDevice(3,
              {QStringLiteral("--type"), QStringLiteral("VQN1"), QStringLiteral("--fault"),
               QStringLiteral("code-short"), QStringLiteral("--at"), QStringLiteral("typequery")});
  // The host expects four bytes, so the two that come must not pass as a complete two-byte code.
  host.typeCode = "VQN1";
  host.image = RandomImage(5000);
  ProgramOverCom(host, ShortComTimings());
  // Only V and Q came: the code is rejected with what came.
  const QStringList expected = {BannerLine,
                                BannerRuleLine,
                                QStringLiteral("Otwieranie portu COM3"),
                                QStringLiteral("Checking the device firmware..."),
                                QStringLiteral("! INVALID DEVICE TYPE ! VQ"),
                                FailureLine,
                                QStringLiteral("Error has occured #4")};
  EXPECT_EQ(host.lines, expected);
  // Unlike a failed check before the run, a failure during it closes the port.
  EXPECT_FALSE(host.com.IsOpen());
}

TEST_F(ComSequenceTest, AfterAVqn1RunACodeCutToVqIsRejected) {
  StartDevice(3, {QStringLiteral("--type"), QStringLiteral("VQN1")});
  host.typeCode = "VQN1";
  host.image = RandomImage(5000);
  ProgramOverCom(host, ShortComTimings());
  ASSERT_EQ(host.lines.last(), QStringLiteral("Task accomplished"));
  // Checked now, since the second simulator gets the same output path.
  ASSERT_EQ(ReceivedImage(), host.image);
  // The next device sends only the first two bytes of the same code.
  host.lines.clear();
  StartDevice(4,
              {QStringLiteral("--type"), QStringLiteral("VQN1"), QStringLiteral("--fault"),
               QStringLiteral("code-short"), QStringLiteral("--at"), QStringLiteral("typequery")});
  // The first run received all four bytes. If its last two were still around, they would complete
  // the VQ of this device and the run would wrongly go on.
  ProgramOverCom(host, ShortComTimings());
  // Skips the two banner lines and the line that names the port, leaving the part that the short
  // code decides.
  EXPECT_EQ(host.lines.mid(3), (QStringList{QStringLiteral("Checking the device firmware..."),
                                            QStringLiteral("! INVALID DEVICE TYPE ! VQ"),
                                            FailureLine, QStringLiteral("Error has occured #4")}));
}

TEST_F(ComSequenceTest, FailedRunClosesThePortAfterItsFailureLines) {
  StartDevice(3, {QStringLiteral("--type"), QStringLiteral("GT"), QStringLiteral("--fault"),
                  QStringLiteral("crc"), QStringLiteral("--at"), QStringLiteral("size")});
  // The lines are logged on the run's thread: look there whether the device
  // is still open in this process as each one is logged.
  TRecordingObserver observer;
  // Filled on the run's thread and read here only after Wait has returned. It is declared before
  // run, as is the observer, so both are destroyed after it.
  std::vector<bool> openWhenLogged;
  observer.onLine = [this, &openWhenLogged](const QString&) {
    openWhenLogged.push_back(DeviceOpenHere(devicePath));
  };
  host.image = RandomImage(5000);
  const auto run = StartProgramOverCom(host, observer, ShortComTimings());
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->Wait(30000));
  const QStringList lines = observer.Lines();
  ASSERT_GE(lines.size(), 3);
  // Only the end of the log matters here: the refused command, the failure line and the code.
  EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{QStringLiteral("CRC Error!"), FailureLine,
                                                      QStringLiteral("Error has occured #100")}));
  // The last entry belongs to the line with the error code. The device is still open at that
  // moment and closed once the run has ended, which fixes the order of the two.
  EXPECT_TRUE(openWhenLogged.back());
  EXPECT_FALSE(DeviceOpenHere(devicePath));
  EXPECT_FALSE(host.com.IsOpen());
}

TEST_F(ComSequenceTest, StartedRunHoldsTheRunGuardUntilItEnds) {
  StartDevice(3, {QStringLiteral("--type"), QStringLiteral("GT")});
  host.image = RandomImage(5000);
  TRecordingObserver observer;
  bool activeAtTheEnd = true;
  // Asks for the guard on the run's own thread while the last line is being logged, so it must not
  // be released before that line is out.
  observer.onLine = [&](const QString& line) {
    if (line == QStringLiteral("Task accomplished")) activeAtTheEnd = ProgrammingRunActive();
  };
  const auto run = StartProgramOverCom(host, observer, ShortComTimings());
  ASSERT_TRUE(run);
  // A second press while the first run goes does nothing.
  TRecordingObserver second;
  // The refused start returns no run and must not log to its observer, which the last check
  // confirms.
  EXPECT_EQ(StartProgramOverCom(host, second, ShortComTimings()), nullptr);
  ASSERT_TRUE(run->Wait(30000));
  EXPECT_TRUE(activeAtTheEnd);
  // The guard must be free by the time Wait returns, or the next press would be ignored.
  EXPECT_FALSE(ProgrammingRunActive());
  EXPECT_TRUE(run->Result().Succeeded());
  EXPECT_TRUE(second.Lines().isEmpty());
}

TEST_F(ComSequenceTest, DeviceThatVanishesMidRunEndsTheRunWithItsCode) {
  StartDevice(3, {QStringLiteral("--type"), QStringLiteral("GT"), QStringLiteral("--fault"),
                  QStringLiteral("drop"), QStringLiteral("--at"), QStringLiteral("block:0")});
  // Even 5000 bytes give two dots in a good run, so the single dot below shows that the run stops
  // at the first block and does not work through the rest.
  host.image = RandomImage(10000);
  ProgramOverCom(host, ShortComTimings());
  ASSERT_GE(host.lines.size(), 4);
  EXPECT_EQ(host.lines.mid(host.lines.size() - 4),
            (QStringList{QStringLiteral("Connection error - exception!"), QStringLiteral("."),
                         FailureLine, QStringLiteral("Error has occured #9")}));
  EXPECT_FALSE(host.com.IsOpen());
}

TEST_F(ComSequenceTest, NoSelectedPortLeavesAsAnErrorWithNothingLogged) {
  host.image = RandomImage(5000);
  // No port was mapped, so none is selected. The error comes before the banner and leaves as an
  // exception, not as a warning or error box.
  EXPECT_THROW(ProgramOverCom(host, ShortComTimings()), VardelError);
  EXPECT_TRUE(host.lines.isEmpty());
  EXPECT_TRUE(host.warnings.isEmpty());
  EXPECT_TRUE(host.errors.isEmpty());
  EXPECT_FALSE(host.com.IsOpen());
}

TEST_F(ComSequenceTest, PortThatCannotBeOpenedNamesPortDeviceAndReason) {
  const QString missing = work.filePath(QStringLiteral("ttyUSB9"));
  // The link itself is made without trouble; it dangles, so the failure comes only when the port
  // is opened.
  MapPort(4, missing);
  host.image = RandomImage(5000);
  try {
    ProgramOverCom(host, ShortComTimings());
    FAIL() << "the run must not start on a port that cannot be opened";
  } catch (const VardelError& e) {
    EXPECT_TRUE(e.Text().contains(QStringLiteral("COM4"))) << e.what();
    EXPECT_TRUE(e.Text().contains(missing)) << e.what();
    EXPECT_TRUE(e.Text().contains(QStringLiteral("No such file or directory"))) << e.what();
  }
  EXPECT_TRUE(host.lines.isEmpty());
  // The reason travels in the exception alone. An error box here as well would tell the user
  // twice.
  EXPECT_TRUE(host.errors.isEmpty());
}

struct CheckCase {
  const char* name;
  QString path;
  bool loads;
  // Zero gives an empty image, which load then reports as not held.
  int imageSize;
  // Passed to overrideHeld, which lets the run go on after a load that answered false.
  bool serviceOverride;
  QStringList warnings;
  QStringList errors;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class ComCheckTest : public ComSequenceTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ComCheckTest, FailedCheckShowsItsBoxAndLeavesThePortOpen) {
  const CheckCase& c = GetParam();
  // A bare terminal is enough in place of the simulator, because a failed check must not send a
  // single byte.
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  MapPort(3, pty.SlavePath());
  host.path = c.path;
  host.loadAnswer = c.loads;
  host.image = RandomImage(c.imageSize);
  host.overrideHeld = c.serviceOverride;
  ProgramOverCom(host, ShortComTimings());
  EXPECT_EQ(host.warnings, c.warnings);
  EXPECT_EQ(host.errors, c.errors);
  EXPECT_TRUE(host.lines.isEmpty());
  // The checks come after the port has been opened, and a failed one returns without closing it.
  EXPECT_TRUE(host.com.IsOpen());
  EXPECT_TRUE(pty.Received().isEmpty());
  // The next run closes it before opening the selected port again.
  host.selectedPort.reset();
  // With no port selected the run throws before it touches the open port, which is why COM3 is
  // still open afterwards.
  EXPECT_THROW(ProgramOverCom(host, ShortComTimings()), VardelError);
  EXPECT_TRUE(host.com.IsOpen());
}

// Each case breaks one check and meets those before it. The empty path is a warning, the others
// are errors. A refused load stops the run even with 5000 bytes present; with the override held
// the same answer is passed over, and the empty image is what stops it.
INSTANTIATE_TEST_SUITE_P(
    Checks, ComCheckTest,
    ::testing::Values(
        CheckCase{"EmptyPath", QString(), true, 5000, false, {"Select the BIN file to upload"}, {}},
        CheckCase{"NotLoaded", "/f.bin", false, 5000, false, {}, {"No memory for new object"}},
        CheckCase{"NoBytesWithOverride", "/f.bin", false, 0, true, {}, {"Data error"}},
        CheckCase{"NoBytes", "/f.bin", true, 0, false, {}, {"Data error"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
