// The window's station mode on a LAN jig and a COM jig (a saved preset):
// three devices through each, read from the tiles as a screen reader reads
// them, while the window keeps answering; and leaving station mode while a
// device is being programmed asks first and stops the run.

#include "app/station_window/station_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>

#include "app/main_window/f_root.h"
#include "app/main_window/termination.h"
#include "firmware/firmware_image.h"
#include "journal/local_journal.h"
#include "lang/ulngstrings.h"
#include "settings/key_store.h"
#include "support/latency_probe.h"
#include "support/programming/short_timings.h"
#include "support/tool_runner.h"
#include "support/window/window_fakes.h"

namespace {

// The longest an event may wait while the jigs run. A run held on the
// window's thread would block it for a whole device (seconds); a busy 2-core
// machine alone delays an event by a few hundred ms, which 100 ms did not allow.
constexpr qint64 kAnswerWithinMs = 1000;
constexpr int kLineLimitMs = 60000;

int Field(const QString& text, const QString& name) {
  const QRegularExpressionMatch m = QRegularExpression(name + "=(\\d+)").match(text);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString AccessibleText(QWidget* widget, QAccessible::Text kind) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face != nullptr ? face->text(kind) : QString();
}

class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ResetFirmwareState();
    ResetMessageCatalogue();
    store_ = CreateFileKeyStore(dir_.filePath("config/registry.json"));
  }
  void TearDown() override {
    window_.reset();
    ResetFirmwareState();
  }

  // The window with COM3 leading to `comLink`, the LAN fields on `lan`'s
  // address and port, and COM3 saved as the preset "jig-com".
  // The lines below bring the next device on 2 s after the last one's run, and
  // their devices restart within a moment: station mode's restart window is
  // shorter than that unless `ownRestartWindow`.
  TFRoot& Open(const QString& comLink, const TDevsim& lan, const QString& locale = "en_US",
               bool ownRestartWindow = false) {
    const QDir ports(dir_.filePath("ports"));
    ports.mkpath(".");
    QFile::link(comLink, ports.filePath("COM3"));
    TFRootServices services = FakeServices(boxes_, dialog_, keyboard_, locale);
    services.comPortsFolder = ports.path();
    services.keyStore = store_.get();
    if (!ownRestartWindow) services.stationRestartWindowMs = 1000;
    // Their devices are taken off 300 ms after their image, sooner than they
    // start again: a station that waited for that would take the next device
    // for the last one. The waits for a device to start have tests of their
    // own, which set it.
    services.stationConfirmSeconds = confirmSeconds_;
    window_ = std::make_unique<TFRoot>(services);
    window_->show();
    TFRoot& w = *window_;
    w.ESciezka->setText(WriteFile(dir_, "image.bin", MakeImage(9000, "VQN1")));
    w.rbCOM->click();
    w.cbCom->setCurrentIndex(w.cbCom->findText("COM3"));
    w.cbPresets->setEditText("jig-com");
    w.SavePreset();
    w.rbLAN->click();
    QLineEdit* fields[] = {w.EIP1, w.EIP2, w.EIP3, w.EIP4};
    const QStringList octets = lan.Host().split('.');
    for (int i = 0; i < 4; ++i) fields[i]->setText(octets[i]);
    w.EPort->setText(QString::number(lan.Port()));
    return w;
  }

  int confirmSeconds_ = 0;
  QTemporaryDir dir_;
  std::unique_ptr<IKeyStore> store_;
  TFakeMessageBoxes boxes_;
  TFakeOpenFileDialog dialog_;
  TFakeKeyboard keyboard_;
  std::unique_ptr<TFRoot> window_;
};

TEST_F(StationWindowTest, ThreeDevicesThroughALanJigAndAComJig) {
  const QString link = dir_.filePath("usb-Jig_2-if00-port0");
  const QStringList line{"--line", "3", "--arrive", "1700", "--leave-after", "300"};
  TDevsim lan(line);
  TDevsim com(QStringList(line) << "--link" << link, true);
  ASSERT_TRUE(lan.Started() && com.Started());
  // The port list offers COM3 once its adapter is there: the preset is saved then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(link); }, 10000));
  TFRoot& window = Open(link, lan);
  ASSERT_EQ(window.cbCom->currentText(), "COM3");
  TLatencyProbe probe;
  const qint64 began = probe.Now();

  window.StartStationMode({"jig-com"});
  TStationWindow* station = window.StationWindow();
  ASSERT_NE(station, nullptr);
  ASSERT_EQ(station->TileCount(), 2);
  int lanExit = -1, comExit = -1;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (lanExit < 0) lanExit = lan.WaitForExit(0);
        if (comExit < 0) comExit = com.WaitForExit(0);
        return lanExit >= 0 && comExit >= 0;
      },
      kLineLimitMs))
      << AccessibleText(station->Tile(0), QAccessible::Description).toStdString() << " / "
      << AccessibleText(station->Tile(1), QAccessible::Description).toStdString() << "\n"
      << lan.TranscriptSoFar().right(1500).toStdString() << "\n"
      << com.TranscriptSoFar().right(1500).toStdString();
  EXPECT_EQ(lanExit, 0);
  EXPECT_EQ(comExit, 0);
  const QString doneCounters =
      "Seen: 3, programmed: 3, failed: 0, refused: 0, stopped: 0, first-pass yield: 100 %";
  const QString expected[] = {QString("Waiting for a device. ") + doneCounters,
                              QString("Waiting for a device. ") + doneCounters};
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return AccessibleText(station->Tile(0), QAccessible::Description) == expected[0] &&
               AccessibleText(station->Tile(1), QAccessible::Description) == expected[1];
      },
      10000))
      << AccessibleText(station->Tile(0), QAccessible::Description).toStdString() << " / "
      << AccessibleText(station->Tile(1), QAccessible::Description).toStdString();
  EXPECT_EQ(AccessibleText(station->Tile(0), QAccessible::Name), lan.Target());
  EXPECT_EQ(AccessibleText(station->Tile(1), QAccessible::Name), "COM3");
  EXPECT_EQ(
      AccessibleText(station->Totals(), QAccessible::Description),
      "All jigs: Seen: 6, programmed: 6, failed: 0, refused: 0, stopped: 0, first-pass yield: "
      "100 %");
  EXPECT_EQ(Field(lan.ResultLine(), "images"), 3);
  EXPECT_EQ(Field(com.ResultLine(), "images"), 3);

  const auto [longest, handled] = probe.LongestWaitSince(began);
  EXPECT_LT(longest, kAnswerWithinMs) << "ms an event waited during station mode";
  EXPECT_GT(handled, 100);

  // Each tile takes the keyboard in turn, and the chosen one's log fills the panel.
  station->Tile(0)->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return station->Tile(0)->hasFocus(); }, 5000));
  for (int tab = 0; tab < 4 && !station->Tile(1)->hasFocus(); ++tab)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(station->Tile(1)->hasFocus());
  EXPECT_EQ(station->ChosenJig(), 1);
  EXPECT_TRUE(station->Log()->toPlainText().endsWith(SuccessTail().join('\n')))
      << station->Log()->toPlainText().toStdString();
  EXPECT_EQ(AccessibleText(station->Log(), QAccessible::Name), "Log of the run: COM3");

  station->close();
  EXPECT_TRUE(boxes_.asked.empty()) << "nothing under way: no question";
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
}

// A preset that names the current target is the same jig, as vardel-cli
// station has it: one tile, so that no device is programmed twice at once.
// The station keeps its own restart window.
TEST_F(StationWindowTest, PresetOfTheCurrentTargetIsOneJig) {
  const QString link = dir_.filePath("usb-Jig_1-if00-port0");
  // A device in its bootloader is silent to the probes' type query: no run.
  TDevsim com({"--in-bootloader"}, true);
  TDevsim lan({"--line", "1", "--arrive", "60000"});
  ASSERT_TRUE(com.Started() && lan.Started());
  ASSERT_TRUE(QFile::link(com.PtyPath(), link));
  TFRoot& window = Open(link, lan, "en_US", true);
  ASSERT_GE(window.cbCom->findText("COM3"), 0);
  window.cbPresets->setEditText("jig-lan");
  window.SavePreset();
  const struct {
    const char* transport;
    const char* preset;
    QString name;
  } cases[] = {{"LAN", "jig-lan", lan.Target()}, {"COM", "jig-com", "COM3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transport);
    (QString(c.transport) == "LAN" ? window.rbLAN : window.rbCOM)->click();
    window.cbCom->setCurrentIndex(window.cbCom->findText("COM3"));
    window.StartStationMode({c.preset});
    TStationWindow* station = window.StationWindow();
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->TileCount(), 1);
    EXPECT_EQ(station->Station().Jig(0).name, c.name);
    EXPECT_EQ(station->Station().Options().restartWindowMs, DefaultRestartWindowMs);
    station->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
  }
}

// A LAN device that starts its new firmware and a COM device that never comes
// back: while each is waited for its tile says so, then it says in words and
// colour whether the device started, as the journal's record says.
TEST_F(StationWindowTest, TileSaysWhetherTheDeviceStartedAsTheRecordDoes) {
  QTemporaryDir home;
  const QByteArray savedData = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  const struct TRestore {
    QByteArray data;
    ~TRestore() { qputenv("XDG_DATA_HOME", data); }
  } restore{savedData};
  const QString link = dir_.filePath("usb-Jig_2-if00-port0");
  // Each device stays long after its run, as an operator leaves it while its
  // tile says to.
  TDevsim lan({"--line", "1", "--arrive", "0", "--restart-ms", "800", "--leave-after", "8000"});
  TDevsim com({"--line", "1", "--arrive", "0", "--no-boot", "--link", link}, true);
  ASSERT_TRUE(lan.Started() && com.Started());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(link); }, 10000));
  confirmSeconds_ = 3;
  TFRoot& window = Open(link, lan);
  window.StartStationMode({"jig-com"});
  TStationWindow* station = window.StationWindow();
  ASSERT_NE(station, nullptr);
  ASSERT_EQ(station->TileCount(), 2);
  const QString waiting = "Done, waiting for it to start: leave it on";
  const QString verdicts[] = {"Done, started", "Done, did not start"};
  bool seenWaiting[] = {false, false};
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int jig = 0; jig < 2; ++jig)
          seenWaiting[jig] = seenWaiting[jig] || station->Tile(jig)->StateText() == waiting;
        return station->Tile(0)->StateText() == verdicts[0] &&
               station->Tile(1)->StateText() == verdicts[1];
      },
      kLineLimitMs))
      << station->Tile(0)->StateText().toStdString() << " / "
      << station->Tile(1)->StateText().toStdString();
  EXPECT_TRUE(seenWaiting[0]);
  EXPECT_TRUE(seenWaiting[1]);
  // Leaving while a device is still to be left alone would ask; not now.
  EXPECT_TRUE(station->Tile(0)->styleSheet().contains("#1E7B34"));
  EXPECT_TRUE(station->Tile(1)->styleSheet().contains("#8E2C6B"));
  EXPECT_EQ(AccessibleText(station->Tile(1), QAccessible::Description).section(". ", 0, 0),
            verdicts[1]);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  env.remove("VARDEL_JOURNAL");
  QString confirmation[2];
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const TCliResult r = RunCli({"journal", "--json"}, env);
        for (const QString& line : r.OutLines) {
          const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
          const int jig = record["target"] == "COM3" ? 1 : 0;
          if (record["outcome"] == "succeeded")
            confirmation[jig] = record["confirmation"].toString();
        }
        return !confirmation[0].isEmpty() && !confirmation[1].isEmpty();
      },
      // Each look is a whole vardel-cli call, slow under the thread checker.
      kLineLimitMs));
  EXPECT_TRUE(QRegularExpression("^confirmed \\d+\\.\\d$").match(confirmation[0]).hasMatch())
      << confirmation[0].toStdString();
  EXPECT_EQ(confirmation[1], "unconfirmed");
  station->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
}

// While a device is waited for, leaving asks first: it is still to stay on
// its jig.
TEST_F(StationWindowTest, LeavingWhileADeviceIsToStartAsks) {
  TDevsim lan({"--line", "1", "--arrive", "0", "--no-boot"});
  ASSERT_TRUE(lan.Started());
  confirmSeconds_ = 120;
  TFRoot& window = Open(dir_.filePath("unused"), lan);
  window.StartStationMode({});
  TStationWindow* station = window.StationWindow();
  ASSERT_NE(station, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return station->Tile(0)->StateText() == "Done, waiting for it to start: leave it on"; },
      kLineLimitMs));
  boxes_.answer = QMessageBox::No;
  station->close();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(window.StationWindow(), station);
  boxes_.answer = QMessageBox::Yes;
  station->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
}

TEST_F(StationWindowTest, LeavingDuringARunAsksAndStopsIt) {
  const QString link = dir_.filePath("unused");
  TDevsim slow({"--line", "1", "--arrive", "0", "--block-write-ms", "500", "--stay", "30000"});
  ASSERT_TRUE(slow.Started());
  TFRoot& window = Open(link, slow, "pl_PL");
  window.StartStationMode({});
  TStationWindow* station = window.StationWindow();
  ASSERT_NE(station, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return station->Tile(0)->StateText().startsWith("Programowanie"); }, 30000));

  boxes_.answer = QMessageBox::No;
  station->close();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].text,
            "Trwa programowanie urządzenia. Zatrzymać je i wyjść z trybu stanowiska?");
  EXPECT_EQ(window.StationWindow(), station) << "a no keeps station mode";

  boxes_.answer = QMessageBox::Yes;
  station->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
  EXPECT_EQ(boxes_.asked.size(), 2u);
}

// SIGTERM while a device is being programmed ends the program: station mode
// leaves without its question (a question already up is withdrawn), the run
// stops as a stop does, and the window closes.
TEST_F(StationWindowTest, TerminationDuringARunEndsStationModeAndTheWindow) {
  CloseMainWindowOnTermination();
  // The handlers stay for this process only as long as the test.
  const struct TDefaultSignals {
    ~TDefaultSignals() {
      for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
    }
  } restore;
  for (const bool questionUp : {false, true}) {
    SCOPED_TRACE(questionUp ? "while the question is up" : "without a question");
    boxes_.asked.clear();
    TDevsim slow({"--line", "1", "--arrive", "0", "--block-write-ms", "500", "--stay", "30000"});
    ASSERT_TRUE(slow.Started());
    TFRoot& window = Open(dir_.filePath("unused"), slow);
    window.StartStationMode({});
    TStationWindow* station = window.StationWindow();
    ASSERT_NE(station, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return station->Tile(0)->StateText().startsWith("Programming"); }, 30000));
    // The jig's log as the window shows it, up to the window's end.
    QString lastLog;
    QPlainTextEdit* log = station->Log();
    QObject::connect(log, &QPlainTextEdit::textChanged, log,
                     [&lastLog, log] { lastLog = log->toPlainText(); });

    boxes_.answer = QMessageBox::No;
    bool withdrawn = false;
    if (questionUp) {
      boxes_.onAsk = [&] {
        ::raise(SIGTERM);
        withdrawn = QTest::qWaitFor([&] { return boxes_.withdrawn; }, 10000);
      };
      station->close();
      boxes_.onAsk = nullptr;
      EXPECT_TRUE(withdrawn);
      EXPECT_EQ(boxes_.asked.size(), 1u);
    } else {
      ::raise(SIGTERM);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.StationWindow() == nullptr && !window.isVisible(); }, 10000))
        << "station mode " << (window.StationWindow() ? "still on" : "left");
    if (!questionUp) EXPECT_TRUE(boxes_.asked.empty());
    EXPECT_TRUE(lastLog.endsWith(Msg(2) + " #50")) << lastLog.toStdString();
    window_.reset();
  }
}

// The local journal's records of a target that name a unit, newest first
// (the process's other tests leave records without one).
std::vector<TRunRecord> RecordsOf(const QString& target) {
  TLocalJournal local(DefaultLocalJournalPath());
  TJournalFilter filter;
  filter.target = target;
  std::vector<TRunRecord> records = local.Select(filter).value_or(std::vector<TRunRecord>());
  records.erase(std::remove_if(records.begin(), records.end(),
                               [](const TRunRecord& r) { return r.unitSerial.isEmpty(); }),
                records.end());
  return records;
}

// A barcode scanner types each unit's label and Enter into the serial field,
// which holds the keyboard. With a serial required (a setting kept for the
// user), the devices wait ("Scan the unit") with nothing sent to them; each
// scan goes to the device that waits longest and shows on its tile, and each
// record carries the unit its tile showed. A unit scanned again is refused;
// the tile's retry asks for a reason, and with it the unit is programmed and
// its record keeps the reason.
TEST_F(StationWindowTest, ScansAsAScannerTypesThemGoToTheirJigs) {
  const QString link = dir_.filePath("usb-Jig_4-if00-port0");
  const QStringList one{"--line", "1", "--arrive", "0", "--stay", "120000", "--verbose"};
  TDevsim lan(one), lan2(one);
  TDevsim com(QStringList(one) << "--link" << link, true);
  ASSERT_TRUE(lan.Started() && lan2.Started() && com.Started());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(link); }, 10000));
  TFRoot& window = Open(link, lan);
  QLineEdit* fields[] = {window.EIP1, window.EIP2, window.EIP3, window.EIP4};
  const auto pointAt = [&](const TDevsim& sim) {
    const QStringList octets = sim.Host().split('.');
    for (int i = 0; i < 4; ++i) fields[i]->setText(octets[i]);
    window.EPort->setText(QString::number(sim.Port()));
  };
  pointAt(lan2);
  window.cbPresets->setEditText("jig-lan2");
  window.SavePreset();
  pointAt(lan);
  {
    const auto key = store_->OpenKey("Software\\Telmar\\Vardel\\Station", true);
    ASSERT_TRUE(key);
    key->WriteInteger("RequireSerial", 1);
    key->Close();
  }

  window.StartStationMode({"jig-com", "jig-lan2"});
  TStationWindow* station = window.StationWindow();
  ASSERT_NE(station, nullptr);
  ASSERT_EQ(station->TileCount(), 3);
  EXPECT_TRUE(station->RequireSerial()->isChecked());
  const std::vector<TDevsim*> sims{&lan, &com, &lan2};
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int jig = 0; jig < 3; ++jig)
          if (station->Tile(jig)->StateText() != "Scan the unit") return false;
        return true;
      },
      30000));
  for (const TDevsim* sim : sims) EXPECT_EQ(sim->TranscriptSoFar().count("<- StArT"), 0);
  station->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return station->SerialField()->hasFocus(); }, 5000));

  const QStringList scans{"7734-1001", "7734-1002", "7734-1003"};
  for (const QString& scan : scans) {
    QTest::keyClicks(QApplication::focusWidget(), scan);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(station->SerialField()->text().isEmpty());
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int jig = 0; jig < 3; ++jig)
          if (station->Tile(jig)->StateText() != "Done, take the device off") return false;
        return true;
      },
      60000))
      << station->Tile(0)->StateText().toStdString() << " / "
      << station->Tile(1)->StateText().toStdString() << " / "
      << station->Tile(2)->StateText().toStdString();
  QStringList shown;
  for (int jig = 0; jig < 3; ++jig) {
    SCOPED_TRACE(jig);
    const QString unit = station->Tile(jig)->UnitText();
    shown << unit;
    EXPECT_TRUE(AccessibleText(station->Tile(jig), QAccessible::Description)
                    .startsWith(unit + ". Done, take the device off. "));
    EXPECT_EQ(sims[size_t(jig)]->TranscriptSoFar().count("<- StArT"), 1);
    const QString target = station->Station().Jig(jig).name;
    std::vector<TRunRecord> records;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          records = RecordsOf(target);
          return records.size() == 1;
        },
        10000));
    EXPECT_EQ("Unit " + records[0].unitSerial, unit);
    EXPECT_EQ(records[0].outcome, "succeeded");
  }
  shown.sort();
  EXPECT_EQ(shown, QStringList({"Unit 7734-1001", "Unit 7734-1002", "Unit 7734-1003"}));
  station->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));

  // The first unit again, on a jig of its own: refused, then given a reason.
  TDevsim again({"--line", "1", "--arrive", "0", "--stay", "120000", "--verbose"});
  ASSERT_TRUE(again.Started());
  pointAt(again);
  window.StartStationMode({});
  station = window.StationWindow();
  ASSERT_NE(station, nullptr);
  EXPECT_TRUE(station->RequireSerial()->isChecked()) << "the setting is kept";
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return station->Tile(0)->StateText() == "Scan the unit"; }, 30000));
  QTest::keyClicks(station->SerialField(), "7734-1001");
  QTest::keyClick(station->SerialField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return station->Tile(0)->StateText().startsWith("Not started"); }, 30000))
      << station->Tile(0)->StateText().toStdString();
  EXPECT_TRUE(station->Tile(0)->StateText().contains("Unit 7734-1001 was programmed already"));
  EXPECT_EQ(again.TranscriptSoFar().count("<- StArT"), 0);
  QString asked;
  station->SetReasonAsker([&asked](const QString& question) -> std::optional<QString> {
    asked = question;
    return QString("label reprinted");
  });
  station->Tile(0)->RetryButton()->click();
  EXPECT_TRUE(asked.startsWith("Program unit 7734-1001 again?")) << asked.toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return station->Tile(0)->StateText() == "Done, take the device off"; }, 60000))
      << station->Tile(0)->StateText().toStdString();
  std::vector<TRunRecord> records;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        records = RecordsOf(again.Target());
        return records.size() == 2;
      },
      10000));
  EXPECT_EQ(records[0].outcome, "succeeded");
  EXPECT_EQ(records[0].unitSerial, "7734-1001");
  EXPECT_TRUE(records[0].log.startsWith("Programmed again on purpose: label reprinted\n"))
      << records[0].log.toStdString();
  EXPECT_EQ(records[1].outcome, "not-started");
  station->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
}

// The journal of these tests' runs and releases, in a home of their own.
// The keys it trusts are its own too.
struct TOwnDataHome {
  QTemporaryDir home;
  QByteArray saved = qgetenv("XDG_DATA_HOME");
  QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  TOwnDataHome() {
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  }
  ~TOwnDataHome() {
    qputenv("XDG_DATA_HOME", saved);
    qputenv("XDG_CONFIG_HOME", savedConfig);
  }
  QProcessEnvironment Env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.remove("VARDEL_JOURNAL");
    return env;
  }
};

// The head names the image the station programs, its type, its digest's
// first digits and whether the journal in force has it released, as the
// journal window's Released column and the runs' admission tell it: not
// released, released, withdrawn; in the window's language.
TEST_F(StationWindowTest, HeadNamesTheImageItsTypeDigestAndRelease) {
  TOwnDataHome data;
  TDevsim lan({"--line", "1", "--arrive", "60000"});
  ASSERT_TRUE(lan.Started());
  const QString file = WriteFile(dir_, "image.bin", MakeImage(9000, "VQN1"));
  QFile bytes(file);
  ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
  const QString sha = QString::fromLatin1(
      QCryptographicHash::hash(bytes.readAll(), QCryptographicHash::Sha256).toHex());
  const QString key = dir_.filePath("qa.pem");
  const struct {
    const char* step;
    QStringList cli;  // run before station mode starts
    const char* locale;
    QString head;
  } cases[] = {
      {"never released",
       {},
       "en_US",
       "Image: image.bin \u00b7 Firmware for device type E \u00b7 SHA-256 " + sha.left(12) +
           "\u2026 \u00b7 not released"},
      {"released",
       {"release", file},
       "en_US",
       "Image: image.bin \u00b7 Firmware for device type E \u00b7 SHA-256 " + sha.left(12) +
           "\u2026 \u00b7 released"},
      {"released, in Polish",
       {},
       "pl_PL",
       "Obraz: image.bin \u00b7 Firmware dla urz\u0105dzenia typu E \u00b7 SHA-256 " +
           sha.left(12) + "\u2026 \u00b7 zatwierdzony"},
      {"withdrawn",
       {"release", "--withdraw", sha},
       "en_US",
       "Image: image.bin \u00b7 Firmware for device type E \u00b7 SHA-256 " + sha.left(12) +
           "\u2026 \u00b7 withdrawn"},
      // Once a key is trusted, its signature decides.
      {"trusted key made", {"release", "--new-key", key, "--label", "line-3 QA"}, "en_US", {}},
      {"key trusted",
       {"release", "--trust", key + ".pub"},
       "en_US",
       "Image: image.bin \u00b7 Firmware for device type E \u00b7 SHA-256 " + sha.left(12) +
           "\u2026 \u00b7 not released"},
      {"signed",
       {"release", "--sign", key, file},
       "en_US",
       "Image: image.bin \u00b7 Firmware for device type E \u00b7 SHA-256 " + sha.left(12) +
           "\u2026 \u00b7 signed by line-3 QA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    if (!c.cli.isEmpty()) {
      const TCliResult r = RunCli(c.cli, data.Env());
      ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    }
    if (c.head.isEmpty()) continue;
    TFRoot& window = Open(dir_.filePath("unused"), lan, c.locale);
    window.StartStationMode({});
    TStationWindow* station = window.StationWindow();
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(AccessibleText(station->ImageHead(), QAccessible::Description), c.head);
    EXPECT_EQ(station->ImageHead()->text(), c.head);
    EXPECT_TRUE(station->ImageHead()->isVisible());
    station->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
  }
}

// Before any device was tried there is no yield: a dash, not 0 %; and the
// devices seen are counted on each tile and in all, as the command line has
// them.
TEST_F(StationWindowTest, NoYieldBeforeAnyDeviceAndSeenCounted) {
  TDevsim lan({"--line", "1", "--arrive", "60000"});
  ASSERT_TRUE(lan.Started());
  for (const char* locale : {"en_US", "pl_PL"}) {
    SCOPED_TRACE(locale);
    TFRoot& window = Open(dir_.filePath("unused"), lan, locale);
    window.StartStationMode({});
    TStationWindow* station = window.StationWindow();
    ASSERT_NE(station, nullptr);
    const QString none =
        QString(locale) == "en_US"
            ? "Seen: 0, programmed: 0, failed: 0, refused: 0, stopped: 0, first-pass yield: \u2013"
            : "Widziane: 0, zaprogramowane: 0, nieudane: 0, odrzucone: 0, zatrzymane: 0, uzysk za "
              "pierwszym razem: \u2013";
    EXPECT_EQ(AccessibleText(station->Tile(0), QAccessible::Description),
              Msg(MsgStationWaiting) + ". " + none);
    EXPECT_EQ(AccessibleText(station->Totals(), QAccessible::Description),
              Msg(MsgStationAll) + ": " + none);
    station->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.StationWindow() == nullptr; }, 10000));
  }
}

// Whether each of the tile's texts is shown whole in its place: no word
// wider than its label, no line below its bottom.
bool TextsWhole(QWidget* tile, QStringList* cut) {
  bool whole = true;
  for (QLabel* label : tile->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect room = label->contentsRect();
    const QRect needed =
        QFontMetrics(label->font())
            .boundingRect(room, Qt::TextWordWrap | int(label->alignment()), label->text());
    if (needed.width() > room.width() || needed.height() > room.height()) {
      whole = false;
      *cut << label->text();
    }
  }
  return whole;
}

// A failed tile says what to do now, in both languages; a run refused with a
// long reason (an image's SHA-256 and a path) shows it short, every text of
// the tile whole, the reason whole in the jig's log.
TEST_F(StationWindowTest, FailedTileSaysWhatToDoAndItsTextsAreWhole) {
  TDevsim failing({"--line", "1", "--arrive", "0", "--refuse-every", "1", "--stay", "60000"});
  TDevsim refused({"--line", "1", "--arrive", "0", "--stay", "60000"});
  ASSERT_TRUE(failing.Started() && refused.Started());
  const QByteArray image = MakeImage(9000, "VQN1");
  const QString sha =
      QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
  // The window's journal installs its own admission: this one comes after.
  Open(dir_.filePath("unused"), failing, "en_US");
  const QString reason =
      Msg(MsgNotReleased)
          .arg(sha, "56514E31", "/srv/firmware/releases/2027/line-3/display-VQN1-2.10.BIN");
  const int refusedPort = refused.Port();
  SetRunAdmission([reason, refusedPort](const TRunRequest& request) {
    return request.lanPort == refusedPort ? reason : QString();
  });
  const struct TNoAdmission {
    ~TNoAdmission() { SetRunAdmission({}); }
  } restore;
  std::vector<TJig> jigs;
  // A device of another type, on a station of its own below.
  TDevsim other({"--line", "1", "--arrive", "0", "--stay", "60000", "--type", "VQN2"});
  ASSERT_TRUE(other.Started());
  for (const TDevsim* sim : {&failing, &refused, &other}) {
    TJig jig{sim->Target(), TRunRequest()};
    jig.request.image = std::make_shared<const QByteArray>(image);
    for (int i = 0; i < 4; ++i) jig.request.expected.code[size_t(i)] = quint8("VQN1"[i]);
    jig.request.lanHost = sim->Host();
    jig.request.lanPort = sim->Port();
    jig.request.lanTimings = ShortLanTimings();
    jigs.push_back(jig);
  }
  const TJig otherJig = jigs.back();
  jigs.pop_back();
  TStationWindow station(nullptr, boxes_, jigs, TStationOptions());
  station.show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return station.Tile(0)->StateText().startsWith(Msg(MsgStationFailed).arg(9)) &&
               station.Tile(1)->StateText().startsWith(Msg(MsgStationNotStarted));
      },
      30000))
      << station.Tile(0)->StateText().toStdString() << " / "
      << station.Tile(1)->StateText().toStdString();
  for (const char* locale : {"en_US", "pl_PL"}) {
    SCOPED_TRACE(locale);
    Open(dir_.filePath("unused"), failing, locale);
    station.Retranslate();
    const QString hint = QString(locale) == "en_US"
                             ? "Take the device off and put it back, or press Retry"
                             : "Zdejmij urz\u0105dzenie i po\u0142\u00f3\u017c je ponownie albo "
                               "naci\u015bnij Pon\u00f3w";
    EXPECT_TRUE(station.Tile(0)->StateText().endsWith("\n" + hint))
        << station.Tile(0)->StateText().toStdString();
    EXPECT_TRUE(AccessibleText(station.Tile(0), QAccessible::Description).contains(hint));
    // No text widens the window past the size it opens with.
    EXPECT_LE(station.minimumSizeHint().width(), 1100);
    for (int jig = 0; jig < 2; ++jig) {
      SCOPED_TRACE(jig);
      QStringList cut;
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            cut.clear();
            return TextsWhole(station.Tile(jig), &cut);
          },
          5000))
          << cut.join(" | ").toStdString();
    }
  }
  Open(dir_.filePath("unused"), failing, "en_US");
  station.Retranslate();
  station.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        station.Tile(1)->setFocus();
        return station.ChosenJig() == 1;
      },
      5000));
  EXPECT_TRUE(station.Log()->toPlainText().contains(reason)) << "the whole reason in the log";
  EXPECT_TRUE(station.Tile(1)->StateText().contains("The image " + sha.left(12) + QChar(0x2026) +
                                                    " is not released"))
      << station.Tile(1)->StateText().toStdString();
  station.close();

  // A device of another type: take it off.
  TStationWindow otherStation(nullptr, boxes_, {otherJig}, TStationOptions());
  otherStation.show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return otherStation.Tile(0)->StateText().startsWith("Another device type #"); }, 30000))
      << otherStation.Tile(0)->StateText().toStdString();
  EXPECT_TRUE(otherStation.Tile(0)->StateText().endsWith("\nTake the device off"))
      << otherStation.Tile(0)->StateText().toStdString();
  QStringList cut;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        cut.clear();
        return TextsWhole(otherStation.Tile(0), &cut);
      },
      5000))
      << cut.join(" | ").toStdString();
  otherStation.close();
}

}  // namespace
