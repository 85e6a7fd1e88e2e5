// vardel-cli and the serial ports: an adapter reached through its by-id link
// programmed by its COM number and by its path, and `vardel-cli ports`.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "links/com_port_fixture.h"
#include "settings/key_store.h"
#include "support/tool_runner.h"

namespace {

std::string Text(const QStringList& lines) { return lines.join('\n').toStdString(); }

// Each test gets its own directory tree, key store and environment, and passes all three to the
// tool on each call. Numbers carry over from one call to the next through the key store, so
// several tests run `ports` once just to have a number given out.
class ComPortsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without its own
    // directory.
    ASSERT_TRUE(work_.isValid());
    // The numbers are remembered in a key store of this test's own.
    env_.insert("XDG_CONFIG_HOME", work_.filePath("config"));
  }
  // Points every lookup at the fixture's tree. Without these options the serial ports of the
  // machine running the test would take numbers and upset the exact line counts.
  QStringList RootArgs() const {
    return {"--ports-folder",      fx_.Path("ports"),
            "--dev-dir",           fx_.Path("dev"),
            "--by-id-dir",         fx_.Path("dev/serial/by-id"),
            "--sys-class-tty-dir", fx_.Path("sys/class/tty")};
  }
  TCliResult Ports(const QStringList& extra = {}) {
    return RunCli(QStringList{"ports"} + extra + RootArgs(), env_);
  }
  // Programs a simulator on a pseudo-terminal, which the adapter's by-id
  // link leads to, naming the port by `com` (filled in with the link's path
  // when empty).
  void ProgramThroughTheAdapter(const QString& com, const QString& portLine) {
    const QByteArray image = MakeImage(5000, "Qe");
    const QString received = work_.filePath("received.bin");
    // One test calls this helper twice, and an image left by the first call could make the second
    // comparison pass although nothing was received.
    QFile::remove(received);
    TDevsim sim({"--type", "Qe", "--out", received}, true);
    ASSERT_TRUE(sim.Started());
    // QFile::link does not replace an existing file, and each simulator has a pseudo-terminal of
    // its own, so the link is removed and made anew.
    QFile::remove(fx_.ById(FtdiA));
    QDir().mkpath(fx_.Path("dev/serial/by-id"));
    ASSERT_TRUE(QFile::link(sim.PtyPath(), fx_.ById(FtdiA)));

    const QString firmware = WriteFile(work_, "fw.bin", image);
    const TCliResult r = RunCli(
        QStringList{"program", "--lang", "EN", "--com", com.isEmpty() ? fx_.ById(FtdiA) : com} +
            RootArgs() + QStringList{firmware},
        env_);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    // Apart from the third line, which names the port, a serial run has to print exactly what a
    // LAN run prints.
    QStringList expected = SuccessfulLanTranscript;
    expected[2] = "Otwieranie portu " + portLine;
    EXPECT_EQ(Text(r.OutLines), Text(expected));
    // The simulator has to end before its output file is read and compared with the image.
    ASSERT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 5000-byte images.
    EXPECT_TRUE(file.readAll() == image);
  }

  QTemporaryDir work_;
  TComPortFixture fx_;
  QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
};

TEST_F(ComPortsCliTest, AnAdapterIsProgrammedByItsNumberAndByItsPath) {
  // The adapter is the only port in the tree, so it gets the lowest number given to adapters,
  // COM3.
  ProgramThroughTheAdapter("COM3", "COM3");
  // A path names its port by the adapter's number in the log.
  ProgramThroughTheAdapter({}, "COM3");
}

TEST_F(ComPortsCliTest, APathWithoutANumberIsShownAsItIs) {
  // Every number is a link's, so the adapter gets none.
  for (int n = 1; n <= 20; ++n) fx_.LinkPort(n, fx_.Path("none"));
  // COM3 to COM20 are the numbers an adapter can get and the links hold them all, so the log falls
  // back to the path given with --com.
  ProgramThroughTheAdapter({}, fx_.ById(FtdiA));
}

TEST_F(ComPortsCliTest, PortsListsEveryNumberAndSaysWhyAnAdapterIsLeftOut) {
  fx_.LinkPort(5, QStringLiteral("/dev/null"));
  fx_.PlugAdapter(FtdiA, "ttyUSB0");
  fx_.PlugAdapter(FtdiB, "ttyUSB1");
  // This call gives COM3 and COM4 to the two adapters and stores them. Without it the second
  // adapter would be unplugged before it ever had a number, and there would be no COM4 to
  // remember.
  ASSERT_EQ(Ports().ExitCode, 0);
  fx_.UnplugAdapter(FtdiB, "ttyUSB1");

  TCliResult r = Ports();
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  // One heading and three ports: COM3 and COM4 from the adapters, COM5 from the link.
  ASSERT_EQ(r.OutLines.size(), 4) << Text(r.OutLines);
  EXPECT_TRUE(r.OutLines[0].startsWith("PORT")) << Text(r.OutLines);
  const QStringList com3 = r.OutLines[1].simplified().split(' ');
  // simplified() folds the column padding, so the check does not depend on column widths. The
  // sixth column is left out here, while the row of the absent adapter below is compared whole and
  // has "-" there.
  EXPECT_EQ(com3.mid(0, 5), (QStringList{"COM3", "present", "adapter", fx_.Dev("ttyUSB0"), FtdiA}));
  const QStringList com4 = r.OutLines[2].simplified().split(' ');
  EXPECT_EQ(com4, (QStringList{"COM4", "remembered", "adapter", fx_.ById(FtdiB), FtdiB, "-"}));
  EXPECT_TRUE(r.OutLines[3].startsWith("COM5 ")) << Text(r.OutLines);

  // With COM3 to COM20 taken, a new adapter gets no number.
  for (int n = 6; n <= 20; ++n) fx_.LinkPort(n, fx_.Path("none"));
  fx_.AddDevice("ttyACM0");
  r = Ports({"--json"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  ASSERT_EQ(r.OutLines.size(), 1);
  const QJsonObject all = QJsonDocument::fromJson(r.OutLines[0].toUtf8()).object();
  const QJsonArray ports = all["ports"].toArray();
  // COM3 to COM20 makes 20 - 3 + 1 = 18 entries in order of number, so index 0 is COM3, 1 is COM4
  // and 2 is COM5. The remembered COM4 counts as taken although its adapter is away.
  ASSERT_EQ(ports.size(), 18);
  EXPECT_EQ(ports[0].toObject()["name"].toString(), "COM3");
  EXPECT_EQ(ports[0].toObject()["state"].toString(), "present");
  EXPECT_EQ(ports[0].toObject()["identity"].toString(), FtdiA);
  EXPECT_EQ(ports[1].toObject()["state"].toString(), "remembered");
  EXPECT_EQ(ports[2].toObject()["source"].toString(), "link");
  // A port without a number is reported apart from the numbered ones. This one has neither a by-id
  // link nor USB details, so its node name serves as its identity.
  const QJsonArray leftOut = all["leftOut"].toArray();
  ASSERT_EQ(leftOut.size(), 1);
  EXPECT_EQ(leftOut[0].toObject()["identity"].toString(), "ttyACM0");
  EXPECT_EQ(leftOut[0].toObject()["reason"].toString(), "COM3 to COM20 are all taken");

  // In the text form the same port follows the table as a line of its own, with its device path
  // added.
  r = Ports();
  EXPECT_EQ(r.OutLines.value(r.OutLines.size() - 1),
            "Left out: ttyACM0 (" + fx_.Dev("ttyACM0") + "): COM3 to COM20 are all taken");
}

// udev's order: the node and its sysfs entry, the by-id link some time
// after. The adapter is COM3 before and after, under one identity.
TEST_F(ComPortsCliTest, AnAdapterWhoseLinkComesLateKeepsItsNumber) {
  // No by-id link exists yet, so the identity expected below is put together from the USB details:
  // vendor, product, serial number and interface.
  fx_.AddUsbDevice("ttyUSB0", "A50285BI");
  TCliResult r = Ports();
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  ASSERT_EQ(r.OutLines.size(), 2) << Text(r.OutLines);
  const QStringList before = r.OutLines[1].simplified().split(' ');
  EXPECT_EQ(before.mid(0, 5), (QStringList{"COM3", "present", "adapter", fx_.Dev("ttyUSB0"),
                                           "usb:0403:6001:A50285BI:if00"}));
  fx_.AddByIdLink(FtdiA, "ttyUSB0");
  r = Ports();
  ASSERT_EQ(r.OutLines.size(), 2) << Text(r.OutLines);
  // The identity is among the five columns compared, so the new link must not turn the adapter
  // into a second one with a number of its own.
  EXPECT_EQ(r.OutLines[1].simplified().split(' ').mid(0, 5), before.mid(0, 5));
}

TEST_F(ComPortsCliTest, ForgetFreesTheNumberOfAnAdapterThatIsAway) {
  fx_.AddUsbDevice("ttyUSB0", "A50285BI");
  // Gives COM3 to the adapter, so that there is a number to forget.
  ASSERT_EQ(Ports().ExitCode, 0);
  TCliResult r = Ports({"--forget", "COM3"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err.trimmed(),
            "COM3 is the number of usb:0403:6001:A50285BI:if00, which is "
            "plugged in (" +
                fx_.Dev("ttyUSB0") + ")");
  EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);

  fx_.UnplugAdapter(FtdiA, "ttyUSB0");
  // Unplugging alone frees nothing: the number stays listed, as remembered, until it is forgotten.
  r = Ports();
  ASSERT_EQ(r.OutLines.size(), 2) << Text(r.OutLines);
  EXPECT_TRUE(r.OutLines[1].startsWith("COM3 ")) << Text(r.OutLines);
  // The number is taken in lower case too, and the answer spells it in capitals.
  r = Ports({"--forget", "com3"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_EQ(r.OutLines, QStringList{"COM3 is free"});
  r = Ports();
  EXPECT_EQ(r.OutLines.value(r.OutLines.size() - 1), "No serial ports.") << Text(r.OutLines);

  // Status 1 is for a valid number that cannot be freed, here COM3, which nobody holds any more.
  // Status 2 is for a bad command line: COM1 and COM21 lie just outside COM3 to COM20 or beyond,
  // and ttyUSB0 is no number at all.
  const std::pair<const char*, int> refused[] = {
      {"COM3", 1}, {"COM1", 2}, {"COM21", 2}, {"ttyUSB0", 2}};
  for (const auto& [name, status] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Ports({"--forget", name}).ExitCode, status);
  }
}

// Every number from COM3 to COM20 remembered, one of them for an adapter last
// seen 40 days ago: a new adapter gets that one, and a line says so.
TEST_F(ComPortsCliTest, TheNumberUnseenOverThirtyDaysGoesToANewAdapter) {
  // Read once, because the expected message repeats the stored time to the second and a second
  // reading of the clock could differ.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  {
    // The path lies under the XDG_CONFIG_HOME set in SetUp, where the tool keeps its numbers. The
    // block closes the key and drops the store before the tool runs.
    const auto store = CreateFileKeyStore(work_.filePath("config/Telmar/Vardel/registry.json"));
    const auto key = store->OpenKey(ComPortMemoryKeyPath(), true);
    ASSERT_TRUE(key);
    for (int n = 3; n <= 20; ++n) {
      key->WriteString("COM" + QString::number(n), "ttyOLD" + QString::number(n));
      // COM9 was last seen 40 days ago, COM12 29 days ago and the rest yesterday. COM12 is just
      // inside the thirty days, so COM9 is the one number that may be given away.
      const QDateTime seen = now.addDays(n == 9 ? -40 : n == 12 ? -29 : -1);
      key->WriteString("COM" + QString::number(n) + ".LastSeen", seen.toString(Qt::ISODate));
    }
    key->Close();
  }
  fx_.AddDevice("ttyACM0");
  TCliResult r = Ports();
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_EQ(r.Err.trimmed(),
            "COM9 goes to ttyACM0: every number was taken and ttyOLD9 was last "
            "seen " +
                now.addDays(-40).toString(Qt::ISODate));
  const QStringList com9 = r.OutLines.value(7).simplified().split(' ');
  EXPECT_EQ(com9.mid(0, 5),
            (QStringList{"COM9", "present", "adapter", fx_.Dev("ttyACM0"), "ttyACM0"}));
  // COM9 now belongs to ttyACM0, so a second call gives nothing away and has nothing to say.
  r = Ports();
  EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
}

// Two names of one serial device stop the call before anything is sent.
TEST_F(ComPortsCliTest, TwoNamesOfOneSerialDeviceAreRefused) {
  TDevsim sim({"--type", "Qe", "--verbose", "--lifetime", "3"}, true);
  ASSERT_TRUE(sim.Started());
  fx_.LinkPort(7, sim.PtyPath());
  const QString firmware = WriteFile(work_, "fw.bin", MakeImage(5000, "Qe"));
  // All three pairs lead to the same pseudo-terminal: a number and the device path, the device
  // path and the path of the link, and a number with a path read from a targets file. Comparing
  // the names as typed would catch none of them.
  const QStringList cases[] = {
      {"--com", "COM7", "--com", sim.PtyPath()},
      {"--com", sim.PtyPath(), "--com", fx_.Path("ports/COM7")},
      {"--com", "COM7", "--targets", WriteFile(work_, "t.txt", "com " + sim.PtyPath().toUtf8())},
  };
  for (const QStringList& targets : cases) {
    SCOPED_TRACE(targets.join(' ').toStdString());
    const TCliResult r = RunCli(
        QStringList{"program", "--lang", "EN"} + targets + RootArgs() + QStringList{firmware},
        env_);
    EXPECT_EQ(r.ExitCode, 2) << r.Err.toStdString();
    EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);
    EXPECT_TRUE(r.Err.contains("one device named twice")) << r.Err.toStdString();
  }
  // Runs the first pair again for the exact message, which names both targets as they were given.
  const TCliResult first = RunCli(
      QStringList{"program", "--lang", "EN"} + cases[0] + RootArgs() + QStringList{firmware}, env_);
  EXPECT_EQ(first.Err.trimmed(), "vardel-cli: targets COM7 and " + sim.PtyPath() +
                                     " are one device named twice (see --help)");
  // The transcript is searched once the simulator has ended, so it covers all the calls above.
  sim.WaitForExit();
  EXPECT_FALSE(sim.Transcript().contains("<-")) << sim.Transcript().toStdString();
}

}  // namespace

// A device reached by its path is journaled under its COM name in a single
// run and in a fleet alike, so that one name finds all its runs.
TEST_F(ComPortsCliTest, ADevicePathHasOneTargetNameInTheJournal) {
  env_.insert("XDG_DATA_HOME", work_.filePath("data"));
  env_.insert("VARDEL_STATION", "s");
  // An inherited VARDEL_JOURNAL could lead the records away from this test's own data directory.
  env_.remove("VARDEL_JOURNAL");
  const QString firmware = WriteFile(work_, "fw.bin", MakeImage(5000, "Qe"));
  TDevsim lan({"--type", "Qe"});
  ASSERT_TRUE(lan.Started());
  // With nothing added the call has one target and is a single run. The LAN address adds a second
  // target and makes it a fleet.
  const QStringList extras[] = {{}, {"--lan", "127.0.0.1:" + QString::number(lan.Port())}};
  for (const QStringList& extra : extras) {
    TDevsim sim({"--type", "Qe"}, true);
    ASSERT_TRUE(sim.Started());
    QFile::remove(fx_.ById(FtdiA));
    QDir().mkpath(fx_.Path("dev/serial/by-id"));
    ASSERT_TRUE(QFile::link(sim.PtyPath(), fx_.ById(FtdiA)));
    const TCliResult r = RunCli(QStringList{"program", "--lang", "EN", "--com", fx_.ById(FtdiA)} +
                                    extra + RootArgs() + QStringList{firmware},
                                env_);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString() << Text(r.OutLines);
    sim.WaitForExit();
  }
  const TCliResult list = RunCli({"journal", "--json"}, env_);
  ASSERT_EQ(list.ExitCode, 0) << list.Err.toStdString();
  QStringList comTargets;
  for (const QString& line : list.OutLines) {
    const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
    // The fleet's LAN target has a record too, which is passed over. A serial record keeps both
    // names: the COM number as its target and the path as its device.
    if (record["transport"].toString() == "com") {
      comTargets << record["target"].toString();
      EXPECT_EQ(record["device"].toString(), fx_.ById(FtdiA));
    }
  }
  // One serial record from each round, so a missing or doubled record fails as well as a wrong
  // name.
  EXPECT_EQ(comTargets, QStringList({"COM3", "COM3"}));
}
