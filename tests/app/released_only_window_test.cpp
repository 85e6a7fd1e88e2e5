// The window's "Program released images only": a checkbox in the journal
// window, kept in this user's settings, that makes the window's runs refuse
// an image not released for its type, with the standard error box and a
// not-started record, and nothing sent.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "app/journal_window/journal_window.h"
#include "app/main_window/f_root.h"
#include "app/station_window/station_window.h"
#include "firmware/firmware_image.h"
#include "journal/released_images.h"
#include "journal/sql_connections.h"
#include "lang/ulngstrings.h"
#include "programming/run_engine.h"
#include "settings/key_store.h"
#include "support/programming/short_timings.h"
#include "support/tool_runner.h"
#include "support/window/window_fakes.h"

namespace {

class ReleasedOnlyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmwareState();
    ResetMessageCatalogue();
    savedData_ = qgetenv("XDG_DATA_HOME");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    savedJournal_ = qgetenv("VARDEL_JOURNAL");
    qputenv("XDG_DATA_HOME", (home_.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toLocal8Bit());
    qunsetenv("VARDEL_JOURNAL");
  }
  void TearDown() override {
    window_.reset();
    ResetFirmwareState();
    qputenv("XDG_DATA_HOME", savedData_);
    qputenv("XDG_CONFIG_HOME", savedConfig_);
    if (!savedJournal_.isEmpty()) qputenv("VARDEL_JOURNAL", savedJournal_);
  }

  TFRoot& Open() {
    window_ = std::make_unique<TFRoot>(FakeServices(boxes_, dialog_, keyboard_, "en_US"));
    window_->show();
    return *window_;
  }

  TJournalWindow* JournalWindow() {
    window_->acJournal->trigger();
    return window_->findChild<TJournalWindow*>();
  }

  void RunAgainst(const TDevsim& sim, const QString& file) {
    window_->ESciezka->setText(file);
    QLineEdit* fields[] = {window_->EIP1, window_->EIP2, window_->EIP3, window_->EIP4};
    const QStringList octets = {"127", "0", "0", "1"};
    for (int i = 0; i < 4; ++i) fields[i]->setText(octets[i]);
    window_->EPort->setText(QString::number(sim.Port()));
    window_->BSend->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->RunInProgress(); }, 30000));
  }

  // The outcome of the journal's newest record.
  QString LastOutcome() {
    QString outcome;
    {
      QSqlDatabase db = SqlConnections::Add("QSQLITE", "released-window");
      db.setDatabaseName(home_.path() + "/data/Telmar/Vardel/journal.sqlite");
      if (db.open()) {
        QSqlQuery query(db);
        if (query.exec("SELECT outcome FROM runs ORDER BY started DESC LIMIT 1") && query.next())
          outcome = query.value(0).toString();
      }
    }
    SqlConnections::Remove("released-window");
    return outcome;
  }

  QTemporaryDir home_, files_;
  QByteArray savedData_, savedConfig_, savedJournal_;
  TFakeMessageBoxes boxes_;
  TFakeOpenFileDialog dialog_;
  TFakeKeyboard keyboard_;
  std::unique_ptr<TFRoot> window_;
};

}  // namespace

TEST_F(ReleasedOnlyWindowTest, CheckboxIsKeptPerUserAndRefusesUnreleasedImages) {
  Open();
  TJournalWindow* journal = JournalWindow();
  ASSERT_NE(journal, nullptr);
  ASSERT_NE(journal->releasedOnlyBox, nullptr);
  EXPECT_FALSE(journal->releasedOnlyBox->isChecked());
  EXPECT_EQ(journal->releasedOnlyBox->text(), Msg(MsgReleasedOnlyBox));
  journal->releasedOnlyBox->click();
  EXPECT_TRUE(StoredReleasedOnly(*CreateUserKeyStore()));
  window_->close();
  window_.reset();

  // The next window of the same user finds the box ticked, and keeps to it.
  Open();
  journal = JournalWindow();
  ASSERT_NE(journal, nullptr);
  EXPECT_TRUE(journal->releasedOnlyBox->isChecked());
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files_, "fw.bin", image);
  TDevsim sim({"--count", "2", "--keep-going"}, false, 2);
  ASSERT_TRUE(sim.Started());
  boxes_.shown.clear();
  RunAgainst(sim, file);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const QString sha =
      QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
  EXPECT_TRUE(boxes_.shown[0].text.contains(sha)) << boxes_.shown[0].text.toStdString();
  EXPECT_TRUE(boxes_.shown[0].text.contains("vardel-cli release"))
      << boxes_.shown[0].text.toStdString();
  EXPECT_TRUE(QTest::qWaitFor([this] { return LastOutcome() == "not-started"; }, 20000))
      << LastOutcome().toStdString();
  EXPECT_TRUE(sim.TranscriptSoFar().trimmed().isEmpty()) << sim.TranscriptSoFar().toStdString();

  // Unticked, the same image programs.
  journal->releasedOnlyBox->click();
  EXPECT_FALSE(StoredReleasedOnly(*CreateUserKeyStore()));
  boxes_.shown.clear();
  RunAgainst(sim, file);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_TRUE(QTest::qWaitFor([this] { return LastOutcome() == "succeeded"; }, 20000))
      << LastOutcome().toStdString();
}

// Station mode keeps to the same rule as the program button: an image not
// released is refused before station mode begins, in the same error box,
// naming the file chosen, with a not-started record for the jig and nothing
// sent. An image refused during the shift shows on its tile as not started,
// never with a negative code, and counts as no failure.
TEST_F(ReleasedOnlyWindowTest, StationModeRefusesBeforeItBeginsAndTilesShowNoNegativeCode) {
  TFRoot& window = Open();
  TJournalWindow* journal = JournalWindow();
  ASSERT_NE(journal, nullptr);
  journal->releasedOnlyBox->click();
  ASSERT_TRUE(StoredReleasedOnly(*CreateUserKeyStore()));
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files_, "fw.bin", image);
  const QString sha =
      QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
  TDevsim sim({"--line", "1", "--arrive", "0", "--stay", "60000"});
  ASSERT_TRUE(sim.Started());
  window.ESciezka->setText(file);
  QLineEdit* fields[] = {window.EIP1, window.EIP2, window.EIP3, window.EIP4};
  const QStringList octets = {"127", "0", "0", "1"};
  for (int i = 0; i < 4; ++i) fields[i]->setText(octets[i]);
  window.EPort->setText(QString::number(sim.Port()));
  boxes_.shown.clear();
  window.acStation->trigger();
  EXPECT_EQ(window.StationWindow(), nullptr);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_TRUE(boxes_.shown[0].text.contains(sha)) << boxes_.shown[0].text.toStdString();
  EXPECT_TRUE(boxes_.shown[0].text.contains("vardel-cli release " + file))
      << boxes_.shown[0].text.toStdString();
  EXPECT_TRUE(QTest::qWaitFor([this] { return LastOutcome() == "not-started"; }, 20000))
      << LastOutcome().toStdString();
  EXPECT_TRUE(sim.TranscriptSoFar().trimmed().isEmpty()) << sim.TranscriptSoFar().toStdString();

  // A station whose runs are refused, as an image withdrawn during the shift.
  SetRunAdmission([](const TRunRequest&) { return QStringLiteral("The image is not released."); });
  TJig jig{sim.Target(), TRunRequest()};
  jig.request.image = std::make_shared<const QByteArray>(image);
  for (int i = 0; i < 4; ++i) jig.request.expected.code[size_t(i)] = quint8("VQN1"[i]);
  jig.request.lanHost = sim.Host();
  jig.request.lanPort = sim.Port();
  jig.request.lanTimings = ShortLanTimings();
  {
    TStationWindow station(&window, boxes_, {jig}, TStationOptions());
    station.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return station.Tile(0)->StateText().startsWith(Msg(MsgStationNotStarted)); }, 30000))
        << station.Tile(0)->StateText().toStdString();
    const QString tile = station.Tile(0)->StateText();
    EXPECT_FALSE(tile.contains('#')) << tile.toStdString();
    EXPECT_TRUE(tile.contains("The image is not released.")) << tile.toStdString();
    const QString none = Msg(MsgStationCountersStopped).arg(0).arg(0).arg(0).arg(0).arg(0);
    EXPECT_TRUE(station.Tile(0)->accessibleDescription().endsWith(none))
        << station.Tile(0)->accessibleDescription().toStdString();
    EXPECT_TRUE(station.Tile(0)->RetryButton()->isEnabled());
    station.close();
  }
  SetRunAdmission({});
  EXPECT_TRUE(sim.TranscriptSoFar().contains("connection")) << "the jig was probed";
  // The station's probe asks the device's type to see it there; the refused
  // run itself sends nothing (no boot switch, no frame).
  for (const QString& line : sim.TranscriptSoFar().split('\n'))
    if (line.contains("<-"))
      EXPECT_TRUE(line.endsWith("<- ChAnGe")) << sim.TranscriptSoFar().toStdString();
  EXPECT_FALSE(sim.TranscriptSoFar().contains("StArT")) << sim.TranscriptSoFar().toStdString();
}
