// The journal window's table as its user reads it, through the table's
// accessible cells (the text a screen reader hears and the cell's place):
// the start and the target whole at the window's default size, the start in
// the user's local time, the outcome in the language in force.

#include <gtest/gtest.h>
#include <time.h>

#include <QAbstractAxis>
#include <QAccessible>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/journal_window/journal_charts.h"
#include "app/journal_window/journal_page_model.h"
#include "app/journal_window/journal_window.h"
#include "app/journal_window/shared_journal_dialog.h"
#include "journal/journal_url.h"
#include "journal/local_journal.h"
#include "journal/run_record.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "settings/key_store.h"
#include "support/closed_port.h"
#include "support/window/window_fakes.h"

namespace {

constexpr int StartedColumn = 0, TargetColumn = 2, OutcomeColumn = 3, ImageColumn = 5;
const QString Form = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");
const QString LongImage = QStringLiteral("/srv/firmware/releases/2027/line-1/vqn1-bootloader.bin");

TRunRecord RunAt(const QString& started, const QString& outcome) {
  TRunRecord r;
  r.id = NewRunId();
  r.station = "line-1";
  r.program = "vardel";
  r.started = started;
  r.ended = started;
  r.target = "192.168.100.200:65535";
  r.imagePath = LongImage;
  r.outcome = outcome;
  r.code = outcome == "succeeded" ? 0 : 9;
  r.attempt = 1;
  return r;
}

// The time zone of the process, set for one test and put back after it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")) {
    saved_ = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      qputenv("TZ", saved_);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  QByteArray saved_;
};

class JournalWindowViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMessageCatalogue(); }
  void TearDown() override {
    window_.reset();
    ResetMessageCatalogue();
  }

  void Open(const std::vector<TRunRecord>& runs) {
    TLocalJournal journal(path_);
    ASSERT_TRUE(journal.Insert(runs, false)) << journal.Error().toStdString();
    window_ = std::make_unique<TJournalWindow>(path_, boxes_, nullptr);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->table->model()->rowCount() == int(runs.size()); }, 20000));
  }

  QAccessibleTableInterface* Cells() const {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(window_->table);
    return table ? table->tableInterface() : nullptr;
  }
  QString CellText(int row, int column) const {
    return Cells()->cellAt(row, column)->text(QAccessible::Name);
  }

  QTemporaryDir dir_;
  QString path_ = dir_.path() + "/journal.sqlite";
  TFakeMessageBoxes boxes_;
  std::unique_ptr<TJournalWindow> window_;
};

}  // namespace

// At the size the window opens with, each start and target is whole in its
// cell: the cell is as wide as its text with the view's margins. The image's
// path takes the room left and its whole path is in the cell's tip.
TEST_F(JournalWindowViewTest, StartedAndTargetWholeAtTheDefaultSize) {
  const QDateTime at = QDateTime::currentDateTimeUtc().addDays(-1);
  std::vector<TRunRecord> runs;
  for (const char* outcome : {"succeeded", "failed", "stopped", "not-started", "no-echo-reply"})
    runs.push_back(RunAt(at.toString(Form), outcome));
  Open(runs);
  QApplication::processEvents();
  ASSERT_NE(Cells(), nullptr);
  const int margin = 2 * (window_->table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin,
                                                               nullptr, window_->table) +
                          1);
  const QFontMetrics metrics(window_->table->font());
  for (int row = 0; row < int(runs.size()); ++row)
    for (int column : {StartedColumn, TargetColumn}) {
      QAccessibleInterface* cell = Cells()->cellAt(row, column);
      ASSERT_NE(cell, nullptr);
      const QString text = cell->text(QAccessible::Name);
      EXPECT_GE(cell->rect().width(), metrics.horizontalAdvance(text) + margin)
          << row << " " << column << " " << text.toStdString();
    }
  EXPECT_GT(window_->table->columnWidth(ImageColumn), 0);
  const QModelIndex image = window_->table->model()->index(0, ImageColumn);
  EXPECT_EQ(image.data(Qt::ToolTipRole).toString(), LongImage);
}

// A run at 23:30 UTC on 2 January is at 00:30 on 3 January in Warsaw, and the
// window shows it so; the journal keeps its UTC stamp (the export's).
TEST_F(JournalWindowViewTest, StartedInTheUsersLocalTime) {
  ZoneScope warsaw("Europe/Warsaw");
  Open({RunAt("2027-01-02T23:30:00.000Z", "succeeded"),
        RunAt("2027-07-02T21:15:07.250Z", "failed")});
  EXPECT_EQ(CellText(0, StartedColumn), "2027-07-02 23:15:07");  // summer: UTC+2
  EXPECT_EQ(CellText(1, StartedColumn), "2027-01-03 00:30:00");
  EXPECT_EQ(window_->table->model()->index(1, StartedColumn).data().toString(),
            "2027-01-02T23:30:00.000Z");
}

// Every outcome in the language in force, switched with it.
TEST_F(JournalWindowViewTest, OutcomesInBothLanguages) {
  const QString at = QDateTime::currentDateTimeUtc().toString(Form);
  const char* outcomes[] = {"succeeded", "failed", "stopped", "not-started", "no-echo-reply"};
  std::vector<TRunRecord> runs;
  for (const char* outcome : outcomes) runs.push_back(RunAt(at, outcome));
  Open(runs);
  auto shown = [&] {
    QSet<QString> texts;
    for (int row = 0; row < int(runs.size()); ++row) texts << CellText(row, OutcomeColumn);
    return texts;
  };
  TLanguageChanger changer;
  ASSERT_TRUE(changer.LoadLanguage(QStringLiteral("EN")));
  window_->ApplyTexts();
  EXPECT_EQ(shown(),
            QSet<QString>({"succeeded", "failed", "stopped", "not started", "no echo reply"}));
  ASSERT_TRUE(changer.LoadLanguage(QStringLiteral("PL")));
  window_->ApplyTexts();
  EXPECT_EQ(shown(),
            QSet<QString>({"udany", "nieudany", "zatrzymany", QString::fromUtf8("nierozpoczęty"),
                           "brak odpowiedzi na echo"}));
}

// The span and outcome boxes fit their longest text in either language, also
// after the language changed under an open window ("Last 24 hours" whole).
TEST_F(JournalWindowViewTest, SpanAndOutcomeBoxesFitTheirTexts) {
  Open({RunAt(QDateTime::currentDateTimeUtc().toString(Form), "succeeded")});
  TLanguageChanger changer;
  for (const char* language : {"EN", "PL", "EN"}) {
    ASSERT_TRUE(changer.LoadLanguage(QString::fromLatin1(language)));
    window_->ApplyTexts();
    for (QComboBox* box : {window_->charts->spanChoice, window_->outcomeChoice}) {
      // A box made now with the same texts is as wide as they need.
      QComboBox fresh;
      fresh.setFont(box->font());
      for (int i = 0; i < box->count(); ++i) fresh.addItem(box->itemText(i));
      EXPECT_TRUE(QTest::qWaitFor([&] { return box->width() >= fresh.sizeHint().width(); }, 5000))
          << language << " " << box->width() << " < " << fresh.sizeHint().width();
    }
  }
}

// In Warsaw a run at 23:30 UTC on 2 January is on 3 January's bar (00:30
// local), one at 12:00 UTC on 2 January's, and the later day's bar clicked
// shows the 00:30 run only.
TEST_F(JournalWindowViewTest, ChartsGoByTheUsersLocalDays) {
  ZoneScope warsaw("Europe/Warsaw");
  const TRunRecord afterMidnight = RunAt("2027-01-02T23:30:00.000Z", "succeeded");
  Open({RunAt("2027-01-02T12:00:00.000Z", "succeeded"), afterMidnight,
        RunAt("2027-01-02T22:59:59.999Z", "failed")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ChartsReading(); }, 20000));
  TJournalCharts* charts = window_->charts;
  ASSERT_EQ(charts->TimeCategories(), QStringList({"2027-01-02", "2027-01-03"}));
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(charts->runsView);
  ASSERT_NE(view, nullptr);
  // The bars in order: each day's programmed, failed and stopped.
  ASSERT_EQ(view->childCount(), 6);
  EXPECT_TRUE(view->child(3)->text(QAccessible::Name).startsWith("2027-01-03: 1 "))
      << view->child(3)->text(QAccessible::Name).toStdString();
  EXPECT_TRUE(view->child(4)->text(QAccessible::Name).startsWith("2027-01-03: 0 "));
  EXPECT_TRUE(view->child(1)->text(QAccessible::Name).startsWith("2027-01-02: 1 "));
  view->child(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->table->model()->rowCount() == 1; }, 20000));
  EXPECT_EQ(window_->table->model()->index(0, TJournalPageModel::IdColumn).data().toString(),
            afterMidnight.id);
}

// A bar clicked shows its filter as a mark beside the filter box and the bar
// highlighted; a text typed then filters within it, the mark still there to
// say why; the mark clicked removes the bar's filter, the text staying.
TEST_F(JournalWindowViewTest, ABarsFilterIsAMarkThatComesAndGoes) {
  const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
  const QDateTime today = QDateTime::currentDateTimeUtc();
  TRunRecord other = RunAt(today.toString(Form), "failed");
  other.imagePath = "/fw/other.bin";
  Open(
      {RunAt(yesterday.toString(Form), "failed"), RunAt(today.toString(Form), "succeeded"), other});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ChartsReading(); }, 20000));
  TLanguageChanger changer;
  ASSERT_TRUE(changer.LoadLanguage(QStringLiteral("EN")));
  window_->ApplyTexts();
  QPushButton* mark = window_->pickMark;
  EXPECT_FALSE(mark->isVisible());

  TJournalCharts* charts = window_->charts;
  const QStringList days = charts->TimeCategories();
  ASSERT_EQ(days.size(), 2);
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(charts->runsView);
  ASSERT_NE(view, nullptr);
  // The later day's failed bar (bars a day at a time: programmed, failed, stopped).
  view->child(3 + 1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->table->model()->rowCount() == 1; }, 20000));
  EXPECT_TRUE(mark->isVisible());
  QAccessibleInterface* markCell = QAccessible::queryAccessibleInterface(mark);
  EXPECT_EQ(markCell->text(QAccessible::Name), "Chart: " + days[1] + " failed ✕");
  // The charts are made again as the filter changes: their bars read anew.
  auto selected = [&](int set, int index) {
    auto* stacked = qobject_cast<QStackedBarSeries*>(charts->runsView->chart()->series()[0]);
    return stacked && stacked->barSets()[set]->isBarSelected(index);
  };
  EXPECT_TRUE(selected(1, 1));
  EXPECT_FALSE(selected(1, 0));
  EXPECT_FALSE(selected(0, 1));

  // Typed after the click: the two filters together, the mark still shown.
  window_->filterEdit->setText("bootloader");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->table->model()->rowCount() == 0; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ChartsReading(); }, 20000));
  EXPECT_TRUE(mark->isVisible());
  EXPECT_TRUE(selected(1, 1));
  markCell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->table->model()->rowCount() == 2; }, 20000));
  EXPECT_FALSE(mark->isVisible());
  EXPECT_FALSE(selected(1, 1));
  EXPECT_EQ(window_->filterEdit->text(), "bootloader");
}

// A journal without runs says so in its charts, and counts nothing on an axis.
TEST_F(JournalWindowViewTest, AnEmptyJournalSaysItHasNoRuns) {
  Open({});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ChartsReading(); }, 20000));
  TLanguageChanger changer;
  ASSERT_TRUE(changer.LoadLanguage(QStringLiteral("EN")));
  window_->ApplyTexts();
  for (QChartView* chart : {window_->charts->runsView, window_->charts->codesView}) {
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(chart);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->text(QAccessible::Name), "No runs yet");
    for (QAbstractAxis* axis : chart->chart()->axes(Qt::Vertical)) EXPECT_FALSE(axis->isVisible());
  }
}

// A station connected to its line's journal (`vardel-cli journal --connect`)
// opens the window on it, its dialog filled with it; once the user chose
// the local journal, the window keeps to that choice.
TEST_F(JournalWindowViewTest, OpensOnTheConnectedSharedJournalUntilAnotherIsChosen) {
  const QString store = UserKeyStoreFile();
  QFile::remove(store);  // no choice of the window's, no URL stored yet
  TClosedPort closed;
  QString error;
  const auto url = ParseJournalUrl(
      QStringLiteral("postgresql://vardel@127.0.0.1:%1/line").arg(closed.Port()), &error);
  ASSERT_TRUE(url) << error.toStdString();
  ASSERT_TRUE(StoreSharedJournalUrl(url->Text(), &error)) << error.toStdString();
  Open({RunAt(QDateTime::currentDateTimeUtc().toString(Form), "succeeded")});
  EXPECT_EQ(window_->journalLabel->text(), Msg(MsgJournalInUse).arg(url->Text()));
  window_->sharedButton->click();
  auto* dialog = window_->findChild<TSharedJournalDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->urlEdit->text(), url->Text());
  dialog->localButton->click();
  EXPECT_EQ(window_->journalLabel->text(), Msg(MsgJournalInUse).arg(path_));

  window_ = std::make_unique<TJournalWindow>(path_, boxes_, nullptr);
  EXPECT_EQ(window_->journalLabel->text(), Msg(MsgJournalInUse).arg(path_));
  QFile::remove(store);
}
