#pragma once
// The journal window's charts, over its time span and filter: the runs per
// hour or day as stacked bars (programmed / failed / stopped) with the
// first-pass yield as a line, and the failed runs by run code as bars whose
// tip gives the code as the log shows it. A click on a bar picks those runs,
// and the window shows them in its table. The figures come from the journal's
// summary statement (journal_summary.h), with the table's filter.

#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/journal_window/chart_accessible.h"
#include "app/journal_window/journal_reader.h"
#include "journal/journal_format.h"
#include "journal/journal_summary.h"

class QBarSeries;
class QBarSet;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedBarSeries;

// The runs a click picked: started in [since, until), with one of the
// outcomes (all when empty), failed with the code (when there is one).
struct TJournalPick {
  QString since;
  QString until;
  QStringList outcomes;
  std::optional<int> code;
  // The bar clicked, as its mark beside the filter box names it, and where
  // it is: its set (0 programmed, 1 failed, 2 stopped, 3 a code's bar) and
  // its time or code, so that it stays highlighted as the charts are made
  // again.
  QString label;
  int barSet = -1;
  QString barKey;
  bool Empty() const { return since.isEmpty() && until.isEmpty() && outcomes.isEmpty() && !code; }
  bool operator==(const TJournalPick& o) const {
    return since == o.since && until == o.until && outcomes == o.outcomes && code == o.code;
  }
};

// To assistive tools each bar is a button named as its tip reads (the time
// chart's bars a time at a time: programmed, failed, stopped), and pressing
// it is a click on the bar (chart_accessible.h).
class TJournalCharts : public QWidget, public IChartBars {
  Q_OBJECT
 public:
  explicit TJournalCharts(QWidget* parent = nullptr);

  // The span chosen: its first stamp, empty for the whole journal.
  QString SpanSince() const;
  // What the figures are read for: `filter` within the span chosen here, by
  // hour for the last day and by day otherwise.
  TJournalFilter SummaryFilter(const TJournalFilter& filter) const;
  TSummaryBy TimeBy() const;
  // Shows figures read for SummaryFilter() and TimeBy() (on another thread:
  // a summary of a large journal takes longer than a window may wait).
  void Show(const TJournalSummary& summary);
  void ApplyTexts();
  // Forgets the pick (the window's "all runs" again).
  void ClearPick();
  const TJournalPick& Pick() const { return pick_; }

  // The time categories (2024-05-01, or 2024-05-01T10:00) and the codes shown.
  QStringList TimeCategories() const { return times_; }
  QList<int> Codes() const { return codes_; }
  // A click on bar `index` of the set (0 programmed, 1 failed, 2 stopped), or
  // on a code's bar: what the charts' own bars do when clicked.
  void ClickTimeBar(int set, int index);
  void ClickCodeBar(int index);

  int BarCount(const QChartView* view) const override;
  QString BarText(const QChartView* view, int bar) const override;
  QRect BarRect(const QChartView* view, int bar) const override;
  void PressBar(const QChartView* view, int bar) override;
  quint64 BarsGeneration() const override { return generation_; }

  QComboBox* spanChoice = nullptr;
  QPushButton* allButton = nullptr;
  QChartView* runsView = nullptr;
  QChartView* codesView = nullptr;

 Q_SIGNALS:
  // Emitted after every change of the pick, an empty one for all runs.
  void Picked(const TJournalPick& pick);
  // The span was chosen anew: the window reads its table again.
  void SpanChanged();

 protected:
  // A new palette (a dark window) restyles the charts at once.
  void changeEvent(QEvent* event) override;

 private:
  void Rebuild();
  void StyleChart(QChart* chart) const;
  void SetPick(const TJournalPick& pick);
  // The bar picked drawn highlighted, every other one as it is.
  void HighlightPick();
  // "Runs per day" or per hour, or that the journal has none.
  QString RunsTitle() const;
  // The tips: a time's bar of one set, a code's bar.
  QString TimeTip(int set, int index) const;
  QString CodeTip(int index) const;

  TSummaryBy by_ = TSummaryBy::Day;
  std::vector<TSummaryRow> timeRows_;
  std::vector<TSummaryRow> codeRows_;
  QStringList times_;
  QList<int> codes_;
  // No run in the span: the charts say so instead of counting nothing.
  bool noRuns_ = true;
  TJournalPick pick_;
  QLabel* spanLabel_ = nullptr;
  // The bars of the charts shown (owned by the charts), and their number
  // of makes.
  QStackedBarSeries* timeSeries_ = nullptr;  // programmed, failed, stopped
  QBarSeries* codeSeries_ = nullptr;         // the failed runs by code
  quint64 generation_ = 0;
};
