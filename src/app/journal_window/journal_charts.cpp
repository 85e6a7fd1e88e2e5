/*
 * Draws two charts from a journal summary, runs over time stacked by outcome with a yield line,
 * and failed runs by code, and turns a click on a bar into a filter. Show keeps the summary's rows
 * and works out the categories; Rebuild makes both charts from them and replaces the old ones,
 * also after a change of palette or language. A mouse click and an accessible press both end in
 * SetPick, which stores the pick, marks its bar and emits Picked. The pick names its bar by set
 * and key instead of position, so the mark can be restored after a rebuild.
 */
#include "app/journal_window/journal_charts.h"

#include <QAccessible>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <map>

#include "journal/run_tally.h"
#include "lang/ulngstrings.h"

namespace {

// The values are the positions in spanChoice, so their order must match the four entries that the
// constructor adds and ApplyTexts names.
enum TSpan { Day1, Days7, Days30, AllDays };
// Fixed width, largest unit first and in UTC, so comparing two stamps as text gives their order in
// time; SummaryFilter depends on that.
const QString StampForm = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

// The outcomes each bar set stands for: programmed, failed, stopped.
const QStringList SetOutcomes[3] = {OutcomesOf(TRunTally::Programmed),
                                    OutcomesOf(TRunTally::Failed), OutcomesOf(TRunTally::Stopped)};
const QColor SetColours[3] = {QColor(67, 160, 71), QColor(229, 57, 53), QColor(255, 167, 38)};
const QColor YieldColour(79, 195, 247);

// The start of a category (a local hour "2024-05-01T10:00" or a local day)
// and of the next one, in UTC as the journal keeps its stamps.
QDateTime CategoryStart(const QString& category) {
  // Ten characters mean a day, more mean an hour. With local time at UTC+2, "2024-05-01" starts at
  // 2024-04-30T22:00 UTC.
  if (category.size() == 10)
    return QDateTime(QDate::fromString(category, Qt::ISODate), QTime(0, 0), Qt::LocalTime).toUTC();
  return QDateTime::fromString(category, QStringLiteral("yyyy-MM-ddTHH:mm")).toUTC();
}
QDateTime CategoryEnd(const QString& category) {
  const QDateTime start = CategoryStart(category);
  // The day is added to the local date before the conversion to UTC, because a day on which the
  // clocks change lasts 23 or 25 hours and a fixed 24 would miss the next midnight.
  if (category.size() == 10)
    return QDateTime(QDate::fromString(category, Qt::ISODate).addDays(1), QTime(0, 0),
                     Qt::LocalTime)
        .toUTC();
  return start.addSecs(3600);
}

// The axis shows the short form; the tip the whole category.
QString AxisLabel(const QString& category) {
  // "2024-05-01" becomes "05-01" and "2024-05-01T10:00" becomes "10:00".
  return category.size() == 10 ? category.mid(5) : category.mid(11);
}

}  // namespace

TJournalCharts::TJournalCharts(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("JournalCharts"));
  spanLabel_ = new QLabel(this);
  spanChoice = new QComboBox(this);
  spanChoice->addItems({QString(), QString(), QString(), QString()});
  spanChoice->setCurrentIndex(AllDays);
  // Its width follows its texts in the language in force.
  spanChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  allButton = new QPushButton(this);
  allButton->setEnabled(false);
  runsView = new QChartView(this);
  codesView = new QChartView(this);
  for (QChartView* view : {runsView, codesView}) {
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(200);
  }
  InstallChartAccessibility();
  runsView->setObjectName(QStringLiteral("RunsChart"));
  codesView->setObjectName(QStringLiteral("CodesChart"));

  auto* bar = new QHBoxLayout;
  bar->addWidget(spanLabel_);
  bar->addWidget(spanChoice);
  bar->addStretch(1);
  bar->addWidget(allButton);
  auto* charts = new QHBoxLayout;
  charts->addWidget(runsView, 3);
  charts->addWidget(codesView, 2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(bar);
  layout->addLayout(charts, 1);

  // A new span forgets the pick without a word: the window reads its table
  // again for the span anyway.
  connect(spanChoice, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    // Set directly, since SetPick would also emit Picked beside the SpanChanged below.
    pick_ = {};
    allButton->setEnabled(false);
    Q_EMIT SpanChanged();
  });
  connect(allButton, &QPushButton::clicked, this, [this] { ClearPick(); });
  // A new QChartView holds an empty chart without a title, which differs from a title that has
  // text, so this call already builds the first charts.
  ApplyTexts();
}

// The span's hours and days are the user's local ones; its start in UTC.
QString TJournalCharts::SpanSince() const {
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime today(now.date(), QTime(0, 0), Qt::LocalTime);
  switch (spanChoice->currentIndex()) {
    case Day1:
      // The current hour and the 23 before it, 24 bars in all: at 14:37 on 2 May the span starts
      // at 15:00 on 1 May. Subtracting in UTC keeps these real hours across a clock change.
      return QDateTime(now.date(), QTime(now.time().hour(), 0), Qt::LocalTime)
          .toUTC()
          .addSecs(-23 * 3600)
          .toString(StampForm);
    case Days7:
      // Today counts as one of the seven days, so on 10 May the span starts at local midnight of 4
      // May.
      return today.addDays(-6).toUTC().toString(StampForm);
    case Days30:
      return today.addDays(-29).toUTC().toString(StampForm);
    default:
      return QString();
  }
}

TJournalFilter TJournalCharts::SummaryFilter(const TJournalFilter& filter) const {
  TJournalFilter span = filter;
  const QString since = SpanSince();
  // The later start wins, so the span can narrow the caller's filter but not widen it. An empty
  // since sorts before any stamp and gives way to the span's.
  if (!since.isEmpty() && since > span.since) span.since = since;
  return span;
}

TSummaryBy TJournalCharts::TimeBy() const {
  return spanChoice->currentIndex() == Day1 ? TSummaryBy::Hour : TSummaryBy::Day;
}

void TJournalCharts::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && runsView && runsView->chart()) Rebuild();
}

void TJournalCharts::Show(const TJournalSummary& summary) {
  const QString since = SpanSince();
  by_ = summary.by;
  timeRows_ = summary.times;
  codeRows_ = summary.codes;

  // A span of its own shows each of its hours or days, runs or not; the
  // whole journal the days that have runs.
  times_.clear();
  if (!since.isEmpty()) {
    const QDateTime end = QDateTime::currentDateTime();
    // Steps in local time from the span's start up to now, so a quiet hour or day still gets its
    // place on the axis. The text made here must have the form of the summary's row.group, or the
    // same hour would appear twice and its counts would not be found.
    for (QDateTime t = QDateTime::fromString(since, Qt::ISODateWithMs).toLocalTime(); t <= end;
         t = by_ == TSummaryBy::Hour ? t.addSecs(3600) : t.addDays(1))
      times_ << (by_ == TSummaryBy::Hour ? t.toString(QStringLiteral("yyyy-MM-ddTHH:00"))
                                         : t.toString(QStringLiteral("yyyy-MM-dd")));
  }
  for (const TSummaryRow& row : timeRows_)
    if (!times_.contains(row.group)) times_ << row.group;
  // The keys begin with the year and have fixed widths, so text order is time order.
  std::sort(times_.begin(), times_.end());
  // Also true when there are no rows at all.
  noRuns_ = std::none_of(timeRows_.begin(), timeRows_.end(),
                         [](const TSummaryRow& row) { return row.runs > 0; });
  codes_.clear();
  for (const TSummaryRow& row : codeRows_)
    if (!row.group.isEmpty() && row.failed > 0) codes_ << row.group.toInt();
  Rebuild();
}

// Call this once the series and axes are in the chart: the theme recolours what it finds there,
// and the loop below reaches just the axes already added. Callers then set their own bar colours
// again.
void TJournalCharts::StyleChart(QChart* chart) const {
  // The window's own colours decide: a dark window gets the dark theme, and
  // the chart takes the window's background and text colours.
  const QPalette look = palette();
  const bool dark = look.color(QPalette::Window).lightness() < 128;
  chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
  chart->setBackgroundBrush(look.color(QPalette::Window));
  chart->setTitleBrush(look.color(QPalette::WindowText));
  chart->legend()->setLabelColor(look.color(QPalette::WindowText));
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  for (QAbstractAxis* axis : chart->axes()) {
    axis->setLabelsColor(look.color(QPalette::WindowText));
    axis->setTitleBrush(look.color(QPalette::WindowText));
    axis->setGridLineColor(dark ? QColor(70, 80, 90) : QColor(210, 210, 210));
  }
}

void TJournalCharts::Rebuild() {
  // Holds pointers into timeRows_, so it may not outlive this call or a change of those rows.
  std::map<QString, const TSummaryRow*> byGroup;
  for (const TSummaryRow& row : timeRows_) byGroup[row.group] = &row;

  auto* runs = new QChart;
  runs->setTitle(RunsTitle());
  auto* stacked = new QStackedBarSeries(runs);
  const int names[3] = {MsgFleetProgrammed, MsgFleetFailed, MsgFleetStopped};
  auto* yield = new QLineSeries(runs);
  yield->setName(Msg(MsgChartYield));
  yield->setPen(QPen(YieldColour, 2.5));
  yield->setPointsVisible(true);
  // Starts at 1 so that the count axis keeps some height when there are no runs.
  qint64 highest = 1;
  QList<QBarSet*> sets;
  for (int s = 0; s < 3; ++s) {
    auto* set = new QBarSet(Msg(names[s]), stacked);
    set->setColor(SetColours[s]);
    set->setBorderColor(SetColours[s].darker(130));
    sets << set;
  }
  // A category without a row gets zeros, not a gap: bar i of each set must belong to times_[i], as
  // the clicks and tips use that index.
  for (int i = 0; i < times_.size(); ++i) {
    const auto it = byGroup.find(times_[i]);
    const TSummaryRow* row = it == byGroup.end() ? nullptr : it->second;
    *sets[0] << double(row ? row->programmed : 0);
    *sets[1] << double(row ? row->failed : 0);
    *sets[2] << double(row ? row->stopped : 0);
    if (row) highest = std::max(highest, row->programmed + row->failed + row->stopped);
    // A category without a yield gets no point, so the line runs straight on to the next one
    // instead of falling to 0. The x value i is the middle of category i.
    if (row && row->FirstPassYield()) yield->append(i, *row->FirstPassYield());
  }
  for (int s = 0; s < 3; ++s) {
    QBarSet* set = sets[s];
    stacked->append(set);
    connect(set, &QBarSet::clicked, this, [this, s](int index) { ClickTimeBar(s, index); });
    connect(set, &QBarSet::hovered, this, [this, s](bool on, int index) {
      if (on && index >= 0 && index < times_.size())
        QToolTip::showText(QCursor::pos(), TimeTip(s, index), runsView);
      else
        QToolTip::hideText();
    });
  }
  runs->addSeries(stacked);
  runs->addSeries(yield);
  auto* timeAxis = new QBarCategoryAxis(runs);
  QStringList labels;
  for (const QString& t : times_) labels << AxisLabel(t);
  timeAxis->append(labels);
  // Many hours or days: their labels stand upright, whole.
  if (times_.size() > 7) {
    timeAxis->setLabelsAngle(-90);
    timeAxis->setTruncateLabels(false);
  }
  auto* countAxis = new QValueAxis(runs);
  countAxis->setRange(0, double(highest));
  countAxis->applyNiceNumbers();
  countAxis->setLabelFormat(QStringLiteral("%d"));
  auto* yieldAxis = new QValueAxis(runs);
  yieldAxis->setRange(0, 100);
  yieldAxis->setLabelFormat(QStringLiteral("%d %"));
  // A series can be attached to an axis only after the chart holds both, so the adding comes
  // first.
  runs->addAxis(timeAxis, Qt::AlignBottom);
  runs->addAxis(countAxis, Qt::AlignLeft);
  runs->addAxis(yieldAxis, Qt::AlignRight);
  stacked->attachAxis(timeAxis);
  stacked->attachAxis(countAxis);
  yield->attachAxis(timeAxis);
  yield->attachAxis(yieldAxis);
  StyleChart(runs);
  // The theme sets its own colours; the outcomes keep theirs, and a bar
  // picked stands out in a lighter one with a border in the text's colour.
  for (int s = 0; s < 3; ++s) {
    sets[s]->setColor(SetColours[s]);
    sets[s]->setBorderColor(SetColours[s].darker(130));
    sets[s]->setSelectedColor(SetColours[s].lighter(150));
  }
  // Without a run the axes have nothing to count: the title says so.
  for (QAbstractAxis* axis :
       {static_cast<QAbstractAxis*>(countAxis), static_cast<QAbstractAxis*>(yieldAxis)})
    axis->setVisible(!noRuns_);
  yield->setVisible(!noRuns_);
  yield->setPen(QPen(YieldColour, 2.5));

  auto* codes = new QChart;
  codes->setTitle(noRuns_ ? Msg(MsgChartNoRuns) : Msg(MsgChartCodes));
  auto* series = new QBarSeries(codes);
  auto* failed = new QBarSet(Msg(MsgFleetFailed), series);
  QStringList codeLabels;
  qint64 most = 1;
  for (const int code : codes_) {
    // Expects one row for each code, so that bar i stands for codes_[i] in ClickCodeBar and
    // CodeTip.
    for (const TSummaryRow& row : codeRows_)
      if (row.group == QString::number(code)) {
        *failed << double(row.failed);
        most = std::max(most, row.failed);
      }
    codeLabels << QStringLiteral("#%1").arg(code);
  }
  series->append(failed);
  connect(failed, &QBarSet::clicked, this, [this](int index) { ClickCodeBar(index); });
  // The code as the run's log shows it, and how many failed runs ended so.
  connect(failed, &QBarSet::hovered, this, [this](bool on, int index) {
    if (on && index >= 0 && index < codes_.size())
      QToolTip::showText(QCursor::pos(), CodeTip(index), codesView);
    else
      QToolTip::hideText();
  });
  codes->addSeries(series);
  auto* codeAxis = new QBarCategoryAxis(codes);
  codeAxis->append(codeLabels);
  auto* codeCount = new QValueAxis(codes);
  codeCount->setRange(0, double(most));
  codeCount->applyNiceNumbers();
  codeCount->setLabelFormat(QStringLiteral("%d"));
  codes->addAxis(codeAxis, Qt::AlignBottom);
  codes->addAxis(codeCount, Qt::AlignLeft);
  series->attachAxis(codeAxis);
  series->attachAxis(codeCount);
  codes->legend()->hide();
  StyleChart(codes);
  failed->setColor(SetColours[1]);
  failed->setBorderColor(SetColours[1].darker(130));
  failed->setSelectedColor(SetColours[1].lighter(150));
  codeCount->setVisible(!codes_.isEmpty());

  // Set to the new series before the old charts are deleted below, as the old series go with their
  // charts and the tips, BarRect and HighlightPick read through these pointers.
  timeSeries_ = stacked;
  codeSeries_ = series;
  HighlightPick();
  ++generation_;
  for (auto [view, chart] : {std::pair{runsView, runs}, std::pair{codesView, codes}}) {
    // setChart leaves the previous chart to the caller, so it is deleted here, after the view has
    // let go of it.
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
    view->setAccessibleName(chart->title());
    // Tells a listening tool that the view's children changed; it then asks again and finds the
    // raised generation_.
    if (QAccessible::isActive()) {
      QAccessibleEvent changed(view, QAccessible::ObjectReorder);
      QAccessible::updateAccessibility(&changed);
    }
  }
}

QString TJournalCharts::RunsTitle() const {
  if (noRuns_) return Msg(MsgChartNoRuns);
  return Msg(by_ == TSummaryBy::Hour ? MsgChartRunsPerHour : MsgChartRunsPerDay);
}

QString TJournalCharts::TimeTip(int set, int index) const {
  const QBarSet* bars = timeSeries_->barSets()[set];
  return QStringLiteral("%1: %2 %3").arg(times_[index]).arg(bars->at(index)).arg(bars->label());
}

// The code as the run's log shows it, and how many failed runs ended so.
QString TJournalCharts::CodeTip(int index) const {
  return Msg(2) + QStringLiteral(" #") + QString::number(codes_[index]) + QLatin1Char('\n') +
         Msg(MsgChartFailedRuns).arg(codeSeries_->barSets()[0]->at(index));
}

// Three bars for each hour or day, even where a count is 0, numbered category by category. Bar 7
// is category 7 / 3 = 2 and set 7 % 3 = 1, the failed runs of the third category.
int TJournalCharts::BarCount(const QChartView* view) const {
  if (view == runsView && timeSeries_) return int(times_.size()) * 3;
  if (view == codesView && codeSeries_) return int(codes_.size());
  return 0;
}

QString TJournalCharts::BarText(const QChartView* view, int bar) const {
  if (bar < 0 || bar >= BarCount(view)) return QString();
  if (view == runsView) return TimeTip(bar % 3, bar / 3);
  return CodeTip(bar).replace(QLatin1Char('\n'), QStringLiteral(": "));
}

QRect TJournalCharts::BarRect(const QChartView* view, int bar) const {
  if (bar < 0 || bar >= BarCount(view)) return QRect();
  const bool time = view == runsView;
  const int index = time ? bar / 3 : bar;
  QAbstractBarSeries* series = time ? static_cast<QAbstractBarSeries*>(timeSeries_) : codeSeries_;
  const QList<QBarSet*> sets = series->barSets();
  // A stacked bar starts where the sets under it end. For bar 5, category 1 and set 2, with 4
  // programmed, 2 failed and 1 stopped, below is 6 and the bar reaches from 6 to 7. The 0.25 on
  // either side is half of the series' default bar width of 0.5.
  double below = 0;
  if (time)
    for (int s = 0; s < bar % 3; ++s) below += sets[s]->at(index);
  const double value = sets[time ? bar % 3 : 0]->at(index);
  const QPointF top = view->chart()->mapToPosition(QPointF(index - 0.25, below + value), series);
  const QPointF bottom = view->chart()->mapToPosition(QPointF(index + 0.25, below), series);
  return view->mapFromScene(QRectF(top, bottom).normalized()).boundingRect();
}

void TJournalCharts::PressBar(const QChartView* view, int bar) {
  if (bar < 0 || bar >= BarCount(view)) return;
  if (view == runsView)
    ClickTimeBar(bar % 3, bar / 3);
  else
    ClickCodeBar(bar);
}

void TJournalCharts::ApplyTexts() {
  spanLabel_->setText(Msg(MsgChartSpan));
  spanChoice->setItemText(Day1, Msg(MsgChartLastDay));
  spanChoice->setItemText(Days7, Msg(MsgChartLastWeek));
  spanChoice->setItemText(Days30, Msg(MsgChartLastMonth));
  spanChoice->setItemText(AllDays, Msg(MsgJournalAll));
  allButton->setText(Msg(MsgChartShowAll));
  // The charts' titles and legends are made in the language of the moment:
  // made again when it changed.
  if (runsView->chart() && runsView->chart()->title() != RunsTitle()) Rebuild();
}

void TJournalCharts::ClickTimeBar(int set, int index) {
  if (set < 0 || set > 2 || index < 0 || index >= times_.size()) return;
  TJournalPick pick;
  // At UTC+2 the bar "2024-05-01T10:00" gives 08:00:00.000Z as since and 09:00:00.000Z, the start
  // of the next hour, as until.
  pick.since = CategoryStart(times_[index]).toString(StampForm);
  pick.until = CategoryEnd(times_[index]).toString(StampForm);
  pick.outcomes = SetOutcomes[set];
  pick.label = times_[index] + QLatin1Char(' ') + timeSeries_->barSets()[set]->label();
  pick.barSet = set;
  pick.barKey = times_[index];
  SetPick(pick);
}

void TJournalCharts::ClickCodeBar(int index) {
  if (index < 0 || index >= codes_.size()) return;
  TJournalPick pick;
  pick.code = codes_[index];
  pick.outcomes = SetOutcomes[1];
  pick.label = Msg(2) + QStringLiteral(" #") + QString::number(codes_[index]);
  // The code chart's set comes after the three time sets in the list that HighlightPick joins,
  // hence 3.
  pick.barSet = 3;
  pick.barKey = QString::number(codes_[index]);
  SetPick(pick);
}

void TJournalCharts::ClearPick() {
  if (!pick_.Empty()) SetPick({});
}

// The signal goes last, so a receiver that calls Show in answer finds the new pick stored and the
// rebuilt charts mark it.
void TJournalCharts::SetPick(const TJournalPick& pick) {
  pick_ = pick;
  allButton->setEnabled(!pick_.Empty());
  HighlightPick();
  Q_EMIT Picked(pick_);
}

// Sets 0 to 2 are the time chart's and 3 is the code chart's. With codes_ holding 5 and 17, a pick
// of set 3 and key "17" selects bar 1. A key that the current charts do not show gives -1, and no
// bar is marked while the pick itself stays.
void TJournalCharts::HighlightPick() {
  if (!timeSeries_ || !codeSeries_) return;
  const QList<QBarSet*> sets = timeSeries_->barSets() + codeSeries_->barSets();
  for (int s = 0; s < sets.size(); ++s) {
    sets[s]->deselectAllBars();
    if (s != pick_.barSet) continue;
    const int index =
        s < 3 ? int(times_.indexOf(pick_.barKey)) : int(codes_.indexOf(pick_.barKey.toInt()));
    if (index >= 0) sets[s]->selectBar(index);
  }
}
