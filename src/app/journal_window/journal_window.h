#pragma once
// The run journal's window: a journal's records in a table, newest first,
// filtered by target or image and by "all / failed only"; the rows can be
// exported as CSV, and a double click shows a run's whole log.
//
// The table holds a page at a time and never a log until one is opened. What
// the user types in the filter is read once typing pauses, on the reader's
// thread; a filter set by the program and a new record read the local
// journal's first page at once, as that costs one short indexed read. A
// shared journal ("Shared journal...") is only ever read on the reader's
// thread, bounded by its time-outs; a read under way shows "Reading...", and
// a shared journal that cannot be read gives the local one with a note. The
// export streams every row of the filter to its file on a thread of its own,
// behind a progress dialog that can cancel it.

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/journal_window/journal_charts.h"
#include "app/journal_window/journal_reader.h"
#include "journal/journal_format.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class IMessageBoxPresenter;
class TJournalPageModel;

// How long typing must pause before the filter is read.
constexpr int JournalFilterPauseMs = 250;

class TJournalWindow : public QDialog {
  Q_OBJECT
 public:
  TJournalWindow(const QString& journalPath, IMessageBoxPresenter& boxes, QWidget* parent);
  ~TJournalWindow() override;

  // Reads the journal again with the filter as it stands.
  void Refresh();
  // Puts the texts in the catalogue's language.
  void ApplyTexts();
  // Writes the rows of the filter, as CSV, to the file; false after an error
  // box, or when cancelled (no file then).
  bool ExportCsv(const QString& path);
  // The run's log of the row as the table shows it, handed to `answer` on
  // this thread: at once from the local journal, when the reader's thread
  // has read it from a shared one (empty for a row that is not there).
  void LogOfRow(int row, std::function<void(const QString& log)> answer) const;
  // Reads this shared journal, or the local one (none), and keeps the
  // choice in the user's settings.
  void UseJournal(const std::optional<TJournalUrl>& url);
  // A read is under way (the table shows what it had).
  bool Reading() const;
  // The charts' figures asked for and not shown yet.
  bool ChartsReading() const { return chartShown_ != chartTicket_; }
  // How many pages have been asked of the reader's thread (for tests).
  int PagesAsked() const { return pagesAsked_; }

  // Where "Export CSV..." asks for a file; tests replace it.
  std::function<std::optional<QString>()> chooseExportFile;

  QLineEdit* filterEdit = nullptr;
  QComboBox* outcomeChoice = nullptr;
  // The mark of a chart bar's filter, shown while one is on.
  QPushButton* pickMark = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* sharedButton = nullptr;
  // Program released images only: kept per user by the window's journal.
  QCheckBox* releasedOnlyBox = nullptr;
  QTableView* table = nullptr;
  QLabel* journalLabel = nullptr;  // "Journal: path or URL"
  QLabel* noteLabel = nullptr;     // the shared journal's fallback
  QLabel* busyLabel = nullptr;     // "Reading..."
  TJournalCharts* charts = nullptr;

 private:
  // The table's filter: the typed text, the outcome choice, the charts' span
  // and the bar picked in them.
  TJournalFilter Filter() const;
  // The table's rows for the filter, the charts left as they are.
  void RefreshRows();
  void UpdatePickMark();
  // The charts over the filter without the pick: the other bars stay there
  // to be clicked. From the journal the table reads, on the reader's thread.
  void RefreshCharts();
  void SummaryRead(const TJournalSummary& summary);
  void FilterTyped();
  // The first page of the filter, from the reader's thread.
  void AskFirstPage();
  void PageRead(const TJournalPage& page);
  void NextPageWanted(quint64 generation, const QString& afterStarted, const QString& afterId);
  void UpdateBusy();
  void ExportClicked();
  void SharedClicked();
  void ShowLog(int row);
  void LogRead(quint64 ticket, const QString& id, const QString& log);

  TJournalSource source_;
  IMessageBoxPresenter& boxes_;
  QLabel* filterLabel_ = nullptr;
  TJournalPageModel* model_ = nullptr;
  std::unique_ptr<TJournalReader> windowReader_;      // the local journal, this thread's
  std::unique_ptr<TJournalReadWorker> worker_;        // the table's pages and logs
  std::unique_ptr<TJournalReadWorker> chartsWorker_;  // the charts' figures
  TJournalFilter shown_;                              // the filter of the rows in the table
  QTimer pause_;                                      // typing's pause
  QTimer busyDelay_;  // "Reading..." only for a read that takes a while
  int pagesAsked_ = 0;
  quint64 logTicket_ = 0;
  quint64 chartTicket_ = 0;  // the charts' latest request
  quint64 chartShown_ = 0;   // and the one they show
  QString logTitle_;
  bool exporting_ = false;
};
