// The window's "Program released images only": a checkbox in the journal
// window, kept in this user's settings, that makes the window's runs refuse
// an image not released for its type, with the standard error box and a
// not-started record, and nothing sent.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "app/journal_window/journal_window.h"
#include "app/main_window/f_root.h"
#include "app/station_window/station_window.h"
#include "firmware/firmware_image.h"
#include "journal/local_journal.h"
#include "journal/release_keys.h"
#include "journal/released_images.h"
#include "journal/sql_connections.h"
#include "lang/ulngstrings.h"
#include "programming/run_engine.h"
#include "settings/key_store.h"
#include "support/programming/short_timings.h"
#include "support/tool_runner.h"
#include "support/window/window_fakes.h"

namespace {

// Drives a real main window against a simulated device to check that an image not released is
// refused, both from the program button and on the way into station mode. The tests open a window
// with Open, turn the setting on through the journal window's box or straight in the key store,
// and then compare the error box caught by boxes_, the newest outcome in the journal database and
// the simulator's transcript. SetUp moves the user's data and settings into a temporary home
// before a window exists. Within a test they outlast the window, so a second one finds what the
// first stored.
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
    // Cleared so that a value inherited from the shell cannot steer the journal away from the path
    // under the data folder that LastOutcome opens.
    qunsetenv("VARDEL_JOURNAL");
  }
  void TearDown() override {
    // The window goes while the environment still points at the temporary home, so nothing it does
    // on its way out lands in the real user's folders.
    window_.reset();
    ResetFirmwareState();
    qputenv("XDG_DATA_HOME", savedData_);
    qputenv("XDG_CONFIG_HOME", savedConfig_);
    // SetUp left the variable unset, so it is put back only if it held something before.
    if (!savedJournal_.isEmpty()) qputenv("VARDEL_JOURNAL", savedJournal_);
  }

  // The new window is built before the assignment destroys the old one, so a test that opens a
  // second window resets window_ first. The reference returned is good until that reset.
  TFRoot& Open(const QString& locale = QStringLiteral("en_US")) {
    window_ = std::make_unique<TFRoot>(FakeServices(boxes_, dialog_, keyboard_, locale));
    window_->show();
    return *window_;
  }

  // The journal window is found among the main window's children and dies with it, so the pointer
  // must be fetched again after a reopen. It is null when the action brought up no window, which
  // callers check.
  TJournalWindow* JournalWindow() {
    window_->acJournal->trigger();
    return window_->findChild<TJournalWindow*>();
  }

  // Fills in the fields as a user would, then waits until no run is in progress, at most 30 s. A
  // refused run passes the same wait. The fields stay filled afterwards. The assertion leaves only
  // this helper: after a timeout the test is marked failed but its caller goes on.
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
    // Stays empty when the database does not open, the query fails or there is no run yet, so
    // callers can poll until the record appears.
    QString outcome;
    {
      // The inner block destroys the query and the database handle before the connection is
      // removed by name; Qt warns about a connection removed while still in use.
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
  // Declared last and so destroyed first, ahead of the fakes it was built on.
  std::unique_ptr<TFRoot> window_;
};

}  // namespace

TEST_F(ReleasedOnlyWindowTest, CheckboxIsKeptPerUserAndRefusesUnreleasedImages) {
  Open();
  TJournalWindow* journal = JournalWindow();
  ASSERT_NE(journal, nullptr);
  ASSERT_NE(journal->releasedOnlyBox, nullptr);
  // The temporary settings folder starts empty, so this is the default.
  EXPECT_FALSE(journal->releasedOnlyBox->isChecked());
  EXPECT_EQ(journal->releasedOnlyBox->text(), Msg(MsgReleasedOnlyBox));
  journal->releasedOnlyBox->click();
  // Read through a key store made for the purpose, so it is the stored setting that is checked and
  // not the state of the box.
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
  // Worked out from the image's bytes, so the box must name this very content and not just some
  // file.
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
  // The window stays open: the change must hold for its very next run.
  EXPECT_FALSE(StoredReleasedOnly(*CreateUserKeyStore()));
  boxes_.shown.clear();
  RunAgainst(sim, file);
  EXPECT_TRUE(boxes_.shown.empty());
  // Two records exist by now; the newest comes first, so the earlier not-started one cannot be
  // taken for this run's.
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
  // Checked straight after the trigger, with no wait: the refusal comes within the action itself.
  EXPECT_EQ(window.StationWindow(), nullptr);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_TRUE(boxes_.shown[0].text.contains(sha)) << boxes_.shown[0].text.toStdString();
  // The command carries the full path of the file, not only its name as a word in the text.
  EXPECT_TRUE(boxes_.shown[0].text.contains("vardel-cli release " + file))
      << boxes_.shown[0].text.toStdString();
  EXPECT_TRUE(QTest::qWaitFor([this] { return LastOutcome() == "not-started"; }, 20000))
      << LastOutcome().toStdString();
  EXPECT_TRUE(sim.TranscriptSoFar().trimmed().isEmpty()) << sim.TranscriptSoFar().toStdString();

  // A station whose runs are refused, as an image withdrawn during the shift.
  SetRunAdmission([](const TRunRequest&) { return QStringLiteral("The image is not released."); });
  // The menu action opened no station, so the jig is put together by hand and given to a station
  // window directly.
  TJig jig{sim.Target(), TRunRequest()};
  jig.request.image = std::make_shared<const QByteArray>(image);
  // The type goes in as character codes: V, Q, N, 1 become 0x56, 0x51, 0x4E, 0x31.
  for (int i = 0; i < 4; ++i) jig.request.expected.code[size_t(i)] = quint8("VQN1"[i]);
  jig.request.lanHost = sim.Host();
  jig.request.lanPort = sim.Port();
  jig.request.lanTimings = ShortLanTimings();
  {
    // The block ends the station before the admission rule is lifted below, so none of its runs
    // can slip through to the device.
    TStationWindow station(&window, boxes_, {jig}, TStationOptions());
    station.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return station.Tile(0)->StateText().startsWith(Msg(MsgStationNotStarted)); }, 30000))
        << station.Tile(0)->StateText().toStdString();
    const QString tile = station.Tile(0)->StateText();
    // A failure's code is written after a number sign, so a tile without one shows no code.
    EXPECT_FALSE(tile.contains('#')) << tile.toStdString();
    EXPECT_TRUE(tile.contains("The image is not released.")) << tile.toStdString();
    // Seen, and no yield: the refused run tried nothing.
    const QString none =
        Msg(MsgStationCountersSeen).arg("1", "0", "0", "0", "0", QString(QChar(0x2013)));
    // The counters close the description: a one, four zeros, and a dash where a yield would stand,
    // rather than 0 %.
    EXPECT_TRUE(station.Tile(0)->accessibleDescription().endsWith(none))
        << station.Tile(0)->accessibleDescription().toStdString();
    EXPECT_TRUE(station.Tile(0)->RetryButton()->isEnabled());
    station.close();
  }
  // The rule belongs to the whole process, not to a window; left in place it would refuse the runs
  // of later tests.
  SetRunAdmission({});
  EXPECT_TRUE(sim.TranscriptSoFar().contains("connection")) << "the jig was probed";
  // The station's probe asks the device's type to see it there; the refused
  // run itself sends nothing (no boot switch, no frame).
  for (const QString& line : sim.TranscriptSoFar().split('\n'))
    if (line.contains("<-"))
      EXPECT_TRUE(line.endsWith("<- ChAnGe")) << sim.TranscriptSoFar().toStdString();
  EXPECT_FALSE(sim.TranscriptSoFar().contains("StArT")) << sim.TranscriptSoFar().toStdString();
}

namespace {

// Replaces the whole file, so a shorter signature leaves no tail of a longer one. The file is
// closed on return, before a window reads it.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

// Once a key is trusted, the box of a run the released-only box refuses, and
// of station mode refused before it begins, names why in the window's
// language: no signature, a bad one, an untrusted key, withdrawn, another
// image, another type. Nothing is sent.
TEST_F(ReleasedOnlyWindowTest, RefusedSignedImageBoxNamesWhyInBothLanguages) {
  // Set before a key is trusted or a window opened, so that both use the temporary folders.
  qputenv("VARDEL_TRUSTED_KEYS_DIR", (home_.path() + "/system-keys").toLocal8Bit());
  qputenv("VARDEL_USER_TRUSTED_KEYS_DIR", (home_.path() + "/user-keys").toLocal8Bit());
  // A guard, because a failed assertion returns from the test early and would otherwise leave both
  // variables set.
  const auto unset = qScopeGuard([] {
    qunsetenv("VARDEL_TRUSTED_KEYS_DIR");
    qunsetenv("VARDEL_USER_TRUSTED_KEYS_DIR");
  });
  QString why;
  // Only the first key is trusted below; a signature made with the second is sound in itself but
  // its key is unknown.
  const QString key = files_.filePath("qa.pem"), foreign = files_.filePath("foreign.pem");
  ASSERT_TRUE(MakeKeyPair(key, "qa", &why)) << why.toStdString();
  ASSERT_TRUE(MakeKeyPair(foreign, {}, &why)) << why.toStdString();
  ASSERT_TRUE(TrustKey(key + ".pub", {}, &why)) << why.toStdString();
  // Stored directly, so the windows of both languages open with the rule already on.
  ASSERT_TRUE(StoreReleasedOnly(*CreateUserKeyStore(), true, &why)) << why.toStdString();
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files_, "fw.bin", image);
  const QString sha =
      QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
  // The signature file of a statement of `bytes` for `type`, by `with`.
  const auto signature = [&](const QByteArray& bytes, const QString& type, const QString& with) {
    TStatement statement;
    statement.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    statement.size = bytes.size();
    statement.typeCode = type;
    statement.time = QStringLiteral("2027-01-01T10:00:00.000Z");
    statement.note = QStringLiteral("ECO-9");
    QString why;
    const auto sig = SignStatement(statement, with, &why);
    // A lambda that returns a value cannot use ASSERT_TRUE, so a failed signing is recorded here
    // and gives back empty bytes.
    EXPECT_TRUE(sig) << why.toStdString();
    return sig ? SignatureFileText(*sig) : QByteArray();
  };
  // VQN1 as hexadecimal character codes, the form in which a statement names a type.
  const QString type = QStringLiteral("56514E31");
  // Used in two cases: with one character of its note changed, which breaks the signature, and
  // untouched, where only the withdrawal can be the cause.
  const QByteArray good = signature(image, type, key);
  // One cause of refusal a row, with the words expected in either language. The words for another
  // image stop after the colon, since the box goes on from there.
  struct Case {
    const char* name;
    QByteArray sig;  // FILE.sig; empty: none
    bool withdrawn;
    const char* en;
    const char* pl;
  } cases[] = {
      {"no signature", {}, false, "(no signature)", "(brak podpisu)"},
      {"bad signature", QByteArray(good).replace("note ECO-9", "note ECO-8"), false,
       "(bad signature)", "(zły podpis)"},
      {"untrusted key", signature(image, type, foreign), false, "(untrusted key)",
       "(niezaufany klucz)"},
      {"withdrawn", good, true, "(withdrawn)", "(wycofany)"},
      {"another image", signature(MakeImage(5000, "VQN1", 99), type, key), false,
       "(another image: ", "(inny obraz: "},
      {"another type", signature(image, "4B4B4B4B", key), false, "(another type: 4B4B4B4B)",
       "(inny typ: 4B4B4B4B)"},
  };
  // Serves all 24 refusals: six cases, two languages, button and station mode. One check of its
  // transcript at the end covers them together.
  TDevsim sim({"--count", "2", "--keep-going"}, false, 2);
  ASSERT_TRUE(sim.Started());
  for (const QString& locale : {QStringLiteral("en_US"), QStringLiteral("pl_PL")}) {
    SCOPED_TRACE(locale.toStdString());
    TFRoot& window = Open(locale);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The file of the case before must go, or "no signature" would find the one left by the last
      // case of the first language.
      QFile::remove(file + ".sig");
      if (!c.sig.isEmpty()) WriteBytes(file + ".sig", c.sig);
      if (c.withdrawn) {
        TStatement statement;
        statement.kind = TStatementKind::Withdrawal;
        statement.sha256 = sha;
        statement.time = QStringLiteral("2027-01-02T10:00:00.000Z");
        const auto sig = SignStatement(statement, key, &why);
        ASSERT_TRUE(sig) << why.toStdString();
        TLocalJournal local(home_.path() + "/data/Telmar/Vardel/journal.sqlite");
        TReleaseBook book(local);
        // The withdrawal goes into the same journal file the window uses, with a time a day after
        // the release statement.
        ASSERT_TRUE(book.AddWithdrawal(sha, QString::fromUtf8(sig->statement),
                                       QString::fromLatin1(sig->signature), "qa", statement.time))
            << book.Error().toStdString();
      }
      const QString word = QString::fromUtf8(locale == "en_US" ? c.en : c.pl);
      boxes_.shown.clear();
      RunAgainst(sim, file);
      ASSERT_EQ(boxes_.shown.size(), 1u);
      EXPECT_TRUE(boxes_.shown[0].text.contains(word)) << boxes_.shown[0].text.toStdString();
      EXPECT_TRUE(boxes_.shown[0].text.contains(sha)) << boxes_.shown[0].text.toStdString();
      boxes_.shown.clear();
      // Station mode takes the file, address and port that RunAgainst has just filled in.
      window.acStation->trigger();
      EXPECT_EQ(window.StationWindow(), nullptr);
      ASSERT_EQ(boxes_.shown.size(), 1u);
      EXPECT_TRUE(boxes_.shown[0].text.contains(word)) << boxes_.shown[0].text.toStdString();
      if (c.withdrawn) {
        TLocalJournal local(home_.path() + "/data/Telmar/Vardel/journal.sqlite");
        ASSERT_TRUE(local.OpenForWriting()) << local.Error().toStdString();
        QSqlQuery query(local.Database());
        // The following cases and the second language use the same image, so a withdrawal left
        // behind would stand beside the cause they test.
        ASSERT_TRUE(query.exec("DELETE FROM release_withdrawals"));
      }
    }
    window.close();
    window_.reset();
  }
  EXPECT_TRUE(sim.TranscriptSoFar().trimmed().isEmpty()) << sim.TranscriptSoFar().toStdString();
}
