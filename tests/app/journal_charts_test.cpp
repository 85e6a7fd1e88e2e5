// The journal window's charts: their bars hold the journal's figures, and a
// click on a bar (the mouse on the bar's place in the chart view, so the
// chart's own click path) filters the table below to those runs; the texts
// follow the catalogue and the colours a dark window.
//
// The clicks are mouse clicks at the point the chart maps the bar's middle
// to, and presses of the bars' accessible objects, as an assistive tool
// reads and presses them.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "app/journal_window/journal_window.h"
#include "journal/local_journal.h"
#include "lang/ulngstrings.h"
#include "support/window/window_fakes.h"

namespace {

const QString Form = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

// Waits for the condition up to 20 s: the busy test machine may be slow.
template <class F>
bool WaitFor(F condition) {
  return QTest::qWaitFor(condition, 20000);
}

QSet<QString> Set(const QStringList& texts) { return QSet<QString>(texts.begin(), texts.end()); }

TRunRecord Run(const QDateTime& started, const QString& outcome, std::optional<int> code,
               int attempt = 1) {
  TRunRecord r;
  r.id = NewRunId();
  r.station = "line-1";
  r.program = "vardel";
  r.started = started.toString(Form);
  r.ended = started.addSecs(7).toString(Form);
  r.target = "10.0.0.5:2101";
  r.imagePath = "/fw/a.bin";
  r.outcome = outcome;
  r.code = code;
  r.attempt = attempt;
  return r;
}

// Three days ending today: each day a different mix, codes 9 and 12.
std::vector<TRunRecord> Records() {
  const QDateTime today(QDateTime::currentDateTimeUtc().date(), QTime(0, 30), Qt::UTC);
  std::vector<TRunRecord> runs;
  for (int day = 0; day < 3; ++day) {
    const QDateTime at = today.addDays(day - 2);
    for (int i = 0; i < 4 + day; ++i)
      runs.push_back(Run(at.addSecs(60 * i), "succeeded", 0, i == 0 ? 2 : 1));
    for (int i = 0; i < 1 + day; ++i) runs.push_back(Run(at.addSecs(600 + 60 * i), "failed", 9));
    runs.push_back(Run(at.addSecs(900), "no-echo-reply", 12));
    if (day == 1) runs.push_back(Run(at.addSecs(1000), "stopped", 50));
  }
  return runs;
}

class JournalChartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMessageCatalogue();
    records_ = Records();
    TLocalJournal journal(path_);
    ASSERT_TRUE(journal.Insert(records_, false)) << journal.Error().toStdString();
    window_ = std::make_unique<TJournalWindow>(path_, boxes_, nullptr);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The figures are read on the window's reader thread.
    ASSERT_TRUE(WaitFor([&] { return !window_->ChartsReading(); }));
  }
  void TearDown() override {
    window_.reset();
    ResetMessageCatalogue();
  }

  QStringList Column(int column) const {
    QStringList texts;
    const QAbstractItemModel* model = window_->table->model();
    for (int row = 0; row < model->rowCount(); ++row)
      texts << model->data(model->index(row, column)).toString();
    return texts;
  }

  // Clicks the middle of a bar: `below` is the height of the bars stacked
  // under it.
  static void ClickBar(QChartView* view, QAbstractSeries* series, int index, double below,
                       double value) {
    view->chart()->layout()->activate();
    const QPointF scene = view->chart()->mapToPosition(QPointF(index, below + value / 2), series);
    const QPoint point = view->mapFromScene(scene);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
  }

  template <class T>
  static T* Series(QChartView* view) {
    for (QAbstractSeries* s : view->chart()->series())
      if (auto* t = qobject_cast<T*>(s)) return t;
    return nullptr;
  }

  QTemporaryDir dir_;
  QString path_ = dir_.path() + "/journal.sqlite";
  std::vector<TRunRecord> records_;
  TFakeMessageBoxes boxes_;
  std::unique_ptr<TJournalWindow> window_;
};

constexpr int StartedColumn = 0, OutcomeColumn = 3, CodeColumn = 4;

}  // namespace

// The bars of each day hold that day's counts; a click on a day's failed
// bar shows that day's failed runs only, "Show all runs" all of them again.
TEST_F(JournalChartsTest, ClickOnADaysBarFiltersTheTable) {
  TJournalCharts* charts = window_->charts;
  std::map<QString, std::array<int, 3>> counts;  // programmed, failed, stopped a day
  for (const TRunRecord& r : records_) {
    auto& c = counts[r.started.left(10)];
    c[0] += r.outcome == "succeeded";
    c[1] += r.outcome == "failed" || r.outcome == "no-echo-reply";
    c[2] += r.outcome == "stopped";
  }
  QStringList days;
  for (const auto& [day, c] : counts) days << day;
  ASSERT_EQ(charts->TimeCategories(), days);
  auto* stacked = Series<QStackedBarSeries>(charts->runsView);
  ASSERT_NE(stacked, nullptr);
  ASSERT_EQ(stacked->count(), 3);
  for (int s = 0; s < 3; ++s)
    for (int d = 0; d < days.size(); ++d)
      EXPECT_EQ(stacked->barSets()[s]->at(d), counts[days[d]][s]) << s << d;
  // First-pass yield: day 0 has 3 of 4 first attempts successful... each
  // day: (succeeded with attempt 1) / (first attempts that tried).
  auto* yield = Series<QLineSeries>(charts->runsView);
  ASSERT_NE(yield, nullptr);
  ASSERT_EQ(yield->count(), 3);
  for (int d = 0; d < 3; ++d) {
    int passed = 0, tried = 0;
    for (const TRunRecord& r : records_)
      if (r.started.startsWith(days[d]) && r.attempt == 1 && r.outcome != "stopped") {
        ++tried;
        passed += r.outcome == "succeeded";
      }
    EXPECT_DOUBLE_EQ(yield->at(d).y(), 100.0 * passed / tried) << d;
  }

  const int all = int(records_.size());
  ASSERT_EQ(window_->table->model()->rowCount(), all);
  const int day = 1;
  ClickBar(charts->runsView, stacked, day, counts[days[day]][0], counts[days[day]][1]);
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == counts[days[day]][1]; }))
      << window_->table->model()->rowCount();
  for (const QString& started : Column(StartedColumn))
    EXPECT_TRUE(started.startsWith(days[day])) << started.toStdString();
  for (const QString& outcome : Column(OutcomeColumn))
    EXPECT_TRUE(outcome == "failed" || outcome == "no-echo-reply") << outcome.toStdString();
  EXPECT_TRUE(charts->allButton->isEnabled());

  // The day's programmed bar, below it.
  ClickBar(charts->runsView, stacked, 2, 0, counts[days[2]][0]);
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == counts[days[2]][0]; }))
      << window_->table->model()->rowCount();
  EXPECT_EQ(Set(Column(OutcomeColumn)), QSet<QString>{"succeeded"});

  charts->allButton->click();
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == all; }))
      << window_->table->model()->rowCount();
  EXPECT_FALSE(charts->allButton->isEnabled());
}

// The codes' bars count the failed runs of each code; a click shows them.
TEST_F(JournalChartsTest, ClickOnACodesBarFiltersTheTable) {
  TJournalCharts* charts = window_->charts;
  std::map<int, int> failed;
  for (const TRunRecord& r : records_)
    if (r.outcome == "failed" || r.outcome == "no-echo-reply") ++failed[*r.code];
  ASSERT_EQ(charts->Codes(), QList<int>({9, 12}));
  auto* series = Series<QBarSeries>(charts->codesView);
  ASSERT_NE(series, nullptr);
  QBarSet* set = series->barSets().value(0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->at(0), failed[9]);
  EXPECT_EQ(set->at(1), failed[12]);

  ClickBar(charts->codesView, series, 0, 0, set->at(0));
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == failed[9]; }))
      << window_->table->model()->rowCount();
  EXPECT_EQ(Set(Column(CodeColumn)), QSet<QString>{"9"});
  ClickBar(charts->codesView, series, 1, 0, set->at(1));
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == failed[12]; }))
      << window_->table->model()->rowCount();
  EXPECT_EQ(Set(Column(CodeColumn)), QSet<QString>{"12"});
}

// To an assistive tool each chart is a chart of buttons, one a bar, named as
// their tips read and in the charts' own language; pressing one shows its
// runs, as a click does. The bars are the new ones after the charts change.
TEST_F(JournalChartsTest, AssistiveToolsReadTheBarsAndPressThemToFilterTheTable) {
  TJournalCharts* charts = window_->charts;
  QAccessibleInterface* runs = QAccessible::queryAccessibleInterface(charts->runsView);
  ASSERT_NE(runs, nullptr);
  EXPECT_EQ(runs->role(), QAccessible::Chart);
  EXPECT_EQ(runs->text(QAccessible::Name), Msg(MsgChartRunsPerDay));
  const QStringList days = charts->TimeCategories();
  ASSERT_EQ(days.size(), 3);
  ASSERT_EQ(runs->childCount(), 3 * 3);
  std::map<QString, int> failedOn;
  for (const TRunRecord& r : records_)
    failedOn[r.started.left(10)] += r.outcome == "failed" || r.outcome == "no-echo-reply";
  const auto named = [](QAccessibleInterface* chart, const QString& name) -> QAccessibleInterface* {
    for (int i = 0; i < chart->childCount(); ++i)
      if (chart->child(i)->text(QAccessible::Name) == name) return chart->child(i);
    return nullptr;
  };
  const QString dayName =
      QStringLiteral("%1: %2 %3").arg(days[2]).arg(failedOn[days[2]]).arg(Msg(MsgFleetFailed));
  QAccessibleInterface* bar = named(runs, dayName);
  ASSERT_NE(bar, nullptr) << dayName.toStdString();
  EXPECT_EQ(bar->role(), QAccessible::Button);
  EXPECT_EQ(bar->parent(), runs);
  EXPECT_EQ(runs->indexOfChild(bar), 2 * 3 + 1);
  // Where it is drawn: inside its view, and found there again.
  const QRect place = bar->rect();
  EXPECT_FALSE(place.isEmpty());
  EXPECT_TRUE(
      QRect(charts->runsView->mapToGlobal(QPoint(0, 0)), charts->runsView->size()).contains(place));
  EXPECT_EQ(runs->childAt(place.center().x(), place.center().y()), bar);
  ASSERT_NE(bar->actionInterface(), nullptr);
  bar->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == failedOn[days[2]]; }))
      << window_->table->model()->rowCount();
  for (const QString& started : Column(StartedColumn)) EXPECT_TRUE(started.startsWith(days[2]));

  QAccessibleInterface* codes = QAccessible::queryAccessibleInterface(charts->codesView);
  ASSERT_NE(codes, nullptr);
  ASSERT_EQ(codes->childCount(), 2);
  int failed12 = 0;
  for (const TRunRecord& r : records_) failed12 += r.code == 12;
  const QString codeName = Msg(2) + " #12: " + Msg(MsgChartFailedRuns).arg(failed12);
  QAccessibleInterface* code = named(codes, codeName);
  ASSERT_NE(code, nullptr) << codeName.toStdString() << " / "
                           << codes->child(1)->text(QAccessible::Name).toStdString();
  code->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == failed12; }))
      << window_->table->model()->rowCount();
  EXPECT_EQ(Set(Column(CodeColumn)), QSet<QString>{"12"});

  // The last day by hour: the tool reads the new bars (24 hours, three sets).
  charts->spanChoice->setCurrentIndex(0);
  ASSERT_TRUE(WaitFor([&] { return charts->TimeCategories().size() == 24; }));
  EXPECT_EQ(runs->childCount(), 24 * 3);
  EXPECT_EQ(runs->text(QAccessible::Name), Msg(MsgChartRunsPerHour));
  EXPECT_TRUE(
      runs->child(0)->text(QAccessible::Name).startsWith(charts->TimeCategories()[0] + ": "));
}

// The last 24 hours: by hour, every hour shown, the table to the span.
TEST_F(JournalChartsTest, SpanOfADayGoesByHourAndLimitsTheTable) {
  TJournalCharts* charts = window_->charts;
  charts->spanChoice->setCurrentIndex(0);
  EXPECT_TRUE(WaitFor([&] { return charts->TimeCategories().size() == 24; }))
      << charts->TimeCategories().size();
  const QString since = charts->SpanSince();
  int inSpan = 0;
  for (const TRunRecord& r : records_) inSpan += r.started >= since;
  EXPECT_TRUE(WaitFor([&] { return window_->table->model()->rowCount() == inSpan; }))
      << window_->table->model()->rowCount();
  EXPECT_LT(inSpan, int(records_.size()));
  EXPECT_EQ(charts->runsView->chart()->title(), Msg(MsgChartRunsPerHour));
}

// Texts from the catalogue, made again when it changes; a dark window gets
// the dark theme and its own text colour on the axes.
TEST_F(JournalChartsTest, TextsFollowTheCatalogueAndColoursADarkWindow) {
  TJournalCharts* charts = window_->charts;
  EXPECT_EQ(charts->runsView->chart()->title(), Msg(MsgChartRunsPerDay));
  EXPECT_EQ(charts->codesView->chart()->title(), Msg(MsgChartCodes));
  SetMsg(MsgChartRunsPerDay, "Runs a day (test)");
  SetMsg(MsgFleetFailed, "failed (test)");
  window_->ApplyTexts();
  EXPECT_EQ(charts->runsView->chart()->title(), "Runs a day (test)");
  EXPECT_EQ(Series<QStackedBarSeries>(charts->runsView)->barSets()[1]->label(), "failed (test)");

  QPalette dark = window_->palette();
  dark.setColor(QPalette::Window, Qt::black);
  dark.setColor(QPalette::WindowText, QColor(94, 174, 255));
  window_->setPalette(dark);
  window_->Refresh();
  QChart* chart = charts->runsView->chart();
  EXPECT_EQ(chart->theme(), QChart::ChartThemeDark);
  EXPECT_EQ(chart->backgroundBrush().color(), QColor(Qt::black));
  for (QAbstractAxis* axis : chart->axes()) EXPECT_EQ(axis->labelsColor(), QColor(94, 174, 255));
}
