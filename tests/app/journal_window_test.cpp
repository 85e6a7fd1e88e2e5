// The run journal in the window: every run recorded, the journal window
// (the tool button after the flags, Ctrl+J) listing them newest first, its
// filters, the CSV export and the run's log.

#include "app/journal_window/journal_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "app/main_window/f_root.h"
#include "firmware/firmware_image.h"
#include "journal/local_journal.h"
#include "journal/run_record.h"
#include "lang/ulngstrings.h"
#include "support/csv_reader.h"
#include "support/tool_runner.h"
#include "support/window/journal_window_log.h"
#include "support/window/window_fakes.h"

namespace {

// Drives the real main window against simulated devices, with the data folder moved to a temporary
// one. A test calls Open first and then RunAgainst, which fills the form of the window Open stored
// in window_.
class JournalWindowTest : public ::testing::Test {
 protected:
  // The variable is set before any window exists, so a window built by Open finds the temporary
  // folder from the start.
  void SetUp() override {
    ResetFirmwareState();
    ResetMessageCatalogue();
    savedData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data_.path().toLocal8Bit());
  }
  // The window goes first, while the temporary data folder is still in force and the firmware
  // state is still the one it used.
  void TearDown() override {
    window_.reset();
    ResetFirmwareState();
    qputenv("XDG_DATA_HOME", savedData_);
  }

  TFRoot& Open() {
    window_ = std::make_unique<TFRoot>(FakeServices(boxes_, dialog_, keyboard_, "en_US"));
    window_->show();
    return *window_;
  }

  // Waits up to 30 seconds for the run to end. qWaitFor keeps the event loop turning meanwhile.
  // The function must return void because ASSERT_TRUE leaves it with a plain return.
  void RunAgainst(const TDevsim& sim, const QString& name) {
    window_->ESciezka->setText(WriteFile(files_, name, MakeImage(5000, "VQN1")));
    QLineEdit* fields[] = {window_->EIP1, window_->EIP2, window_->EIP3, window_->EIP4};
    const QStringList octets = {"127", "0", "0", "1"};
    for (int i = 0; i < 4; ++i) fields[i]->setText(octets[i]);
    window_->EPort->setText(QString::number(sim.Port()));
    window_->BSend->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->RunInProgress(); }, 30000));
  }

  // The table's text of one column, row by row.
  static QStringList Column(const TJournalWindow& journal, int column) {
    QStringList texts;
    const QAbstractItemModel* model = journal.table->model();
    for (int row = 0; row < model->rowCount(); ++row)
      texts << model->data(model->index(row, column)).toString();
    return texts;
  }

  // data_ stands in for the user's data folder; files_ takes the images sent and the exported CSV.
  QTemporaryDir data_, files_;
  QByteArray savedData_;
  TFakeMessageBoxes boxes_;
  TFakeOpenFileDialog dialog_;
  TFakeKeyboard keyboard_;
  // Declared last, so it is destroyed before the fakes handed to it.
  std::unique_ptr<TFRoot> window_;
};

// Zero-based positions in the journal's table. The CSV checks find their fields by header name
// instead.
constexpr int StartedColumn = 0, TargetColumn = 2, OutcomeColumn = 3, ImageColumn = 5;

}  // namespace

// The window's runs are recorded with the login name as their operator, and
// with no unit or work order, which the window does not ask for.
TEST_F(JournalWindowTest, WindowRunsNameTheLoginAsOperator) {
  TDevsim good({});
  ASSERT_TRUE(good.Started());
  Open();
  RunAgainst(good, "good.bin");
  std::vector<TRunRecord> records;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        TLocalJournal journal(DefaultLocalJournalPath());
        records = journal.Select({}).value_or(std::vector<TRunRecord>{});
        return !records.empty();
      },
      30000));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operatorName, LoginName());
  EXPECT_TRUE(records[0].unitSerial.isNull());
  EXPECT_TRUE(records[0].workOrder.isNull());
}

TEST_F(JournalWindowTest, ListsRunsFiltersAndExports) {
  TDevsim good({});
  TDevsim crc({"--fault", "crc", "--at", "block:0"});
  ASSERT_TRUE(good.Started() && crc.Started());
  TFRoot& window = Open();
  // The journal's button follows the two flags.
  EXPECT_GT(window.ToolButton3->x(), window.ToolButton2->x());
  RunAgainst(good, "good.bin");
  RunAgainst(crc, "bad.bin");

  QTest::keyClick(&window, Qt::Key_J, Qt::ControlModifier);
  auto* journal = window.findChild<TJournalWindow*>();
  ASSERT_NE(journal, nullptr);
  EXPECT_TRUE(journal->isVisible());
  EXPECT_EQ(journal->windowTitle(), Msg(MsgJournalTitle));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        journal->Refresh();
        return journal->table->model()->rowCount() == 2;
      },
      10000));
  const QString goodTarget = "127.0.0.1:" + QString::number(good.Port());
  const QString crcTarget = "127.0.0.1:" + QString::number(crc.Port());
  EXPECT_EQ(Column(*journal, TargetColumn), QStringList({crcTarget, goodTarget}));
  EXPECT_EQ(Column(*journal, OutcomeColumn), QStringList({"failed", "succeeded"}));
  EXPECT_TRUE(LogOf(*journal, 1).endsWith(Msg(1))) << LogOf(*journal, 1).toStdString();

  struct Case {
    QString text;
    int choice;
    QStringList targets;
  } cases[] = {
      {"good.bin", 0, {goodTarget}},
      {QString::number(crc.Port()), 0, {crcTarget}},
      {"", 1, {crcTarget}},
      {"good.bin", 1, {}},
      {"", 0, {crcTarget, goodTarget}},
  };
  for (const Case& c : cases) {
    journal->filterEdit->setText(c.text);
    journal->outcomeChoice->setCurrentIndex(c.choice);
    EXPECT_EQ(Column(*journal, TargetColumn), c.targets) << c.text.toStdString() << " " << c.choice;
  }

  // The export holds the rows shown, in their order.
  journal->outcomeChoice->setCurrentIndex(0);
  const QString csvPath = files_.filePath("out.csv");
  journal->chooseExportFile = [&] { return std::optional<QString>(csvPath); };
  journal->exportButton->click();
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const auto rows = ParseCsv(QString::fromUtf8(csv.readAll()));
  ASSERT_EQ(rows.size(), 3u);
  const QStringList header = rows[0];
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(rows[row + 1][header.indexOf("started")], Column(*journal, StartedColumn)[row]);
    EXPECT_EQ(rows[row + 1][header.indexOf("target")], Column(*journal, TargetColumn)[row]);
    EXPECT_EQ(rows[row + 1][header.indexOf("outcome")], Column(*journal, OutcomeColumn)[row]);
    EXPECT_EQ(rows[row + 1][header.indexOf("image_path")], Column(*journal, ImageColumn)[row]);
  }
  EXPECT_TRUE(boxes_.shown.empty());
}

// A disk failure after an earlier, unrelated warning is still shown, and the
// records the journal could not write are named at the window's close, in
// the spool file the next run takes them from.
TEST_F(JournalWindowTest, EachKindOfProblemWarnsAndTheCloseSaysWhereRecordsAre) {
  const QByteArray savedUrl = qgetenv("VARDEL_JOURNAL");
  qputenv("VARDEL_JOURNAL", "mysql://nobody@127.0.0.1/journal");
  // The journal's file is a folder: SQLite can neither open nor make it.
  const QString journalPath = data_.path() + "/Telmar/Vardel/journal.sqlite";
  ASSERT_TRUE(QDir().mkpath(journalPath));
  TDevsim good({});
  ASSERT_TRUE(good.Started());
  TFRoot& window = Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.shown.size() == 1; }, 10000));
  EXPECT_TRUE(boxes_.shown[0].text.contains("not a PostgreSQL URL"))
      << boxes_.shown[0].text.toStdString();
  RunAgainst(good, "good.bin");
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.shown.size() >= 2; }, 10000));
  EXPECT_EQ(boxes_.shown[1].icon, QMessageBox::Warning);
  EXPECT_TRUE(boxes_.shown[1].text.contains(journalPath)) << boxes_.shown[1].text.toStdString();

  window.close();
  qputenv("VARDEL_JOURNAL", savedUrl);
  if (savedUrl.isEmpty()) qunsetenv("VARDEL_JOURNAL");
  ASSERT_EQ(boxes_.shown.size(), 3u);
  const QString spool = journalPath + "-spool.jsonl";
  // After what it said before, why: the journal's file, and what SQLite said of it.
  const QString text = boxes_.shown[2].text;
  EXPECT_TRUE(text.startsWith(Msg(MsgJournalKeptAtClose).arg(1).arg(spool) + "\n\ncannot "))
      << text.toStdString();
  EXPECT_TRUE(text.contains(journalPath + ": ")) << text.toStdString();
  QFile file(spool);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 2);  // one record and the last line's end
  EXPECT_TRUE(lines[0].contains("\"outcome\":\"succeeded\"")) << lines[0].constData();
}
