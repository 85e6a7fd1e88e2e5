#pragma once
// What the journal window reads, a page at a time: the columns of a table
// without the runs' logs (a log is read by its run's id when it is opened),
// newest first and continued from the last row shown (keyset paging), from
// the local journal or from a shared one. A shared journal that cannot be
// read gives the local journal's rows with the reason (the fallback).
//
// A reader is one set of connections and belongs to the thread that made it
// (Qt SQL connections are per thread). TJournalReadWorker puts one on a
// thread of its own for the window; the CSV export makes another on its own.

#include <QObject>
#include <QSaveFile>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/shared/call_queue.h"
#include "journal/journal_format.h"
#include "journal/journal_summary.h"
#include "journal/journal_url.h"
#include "journal/released_images.h"

class QThread;
class TLocalJournal;
class TSharedJournal;

// Rows per page: a few screens of the table.
constexpr int JournalPageRows = 200;

struct TJournalSource {
  QString localPath;
  std::optional<TJournalUrl> shared;  // none: the local journal
};

// One row as the table shows it; `id` is its key with `started`.
struct TJournalRow {
  QString started, station, target, outcome;
  QVariant code;  // invalid for none
  QString imagePath, id;
  QString imageSha256, typeCode;
  // Whether the image is released for the run's type, as the journal the row
  // came from knows it; none for a run without an image, or when the
  // journal's releases cannot be read.
  std::optional<TReleaseState> release;
};

struct TJournalPage {
  quint64 generation = 0;  // the query it answers
  bool append = false;     // goes on from the rows shown
  std::vector<TJournalRow> rows;
  bool more = false;      // a further page follows
  bool shared = false;    // read from the shared journal
  QString fallback;       // why the shared journal was not read; the rows are the local one's
  QString error;          // why nothing could be read
};
Q_DECLARE_METATYPE(TJournalPage)

class QSqlDatabase;

// The charts' figures: the runs by hour or day and the failed ones by code,
// for one request (`ticket`). `error` when they could not be read.
struct TJournalSummary {
  quint64 ticket = 0;
  TSummaryBy by = TSummaryBy::Day;
  std::vector<TSummaryRow> times;
  std::vector<TSummaryRow> codes;
  QString error;
};
Q_DECLARE_METATYPE(TJournalSummary)

class TJournalReader {
 public:
  explicit TJournalReader(TJournalSource source);
  ~TJournalReader();
  TJournalReader(const TJournalReader&) = delete;
  TJournalReader& operator=(const TJournalReader&) = delete;

  // One page of the filter's rows; the filter's after-key continues a list.
  TJournalPage ReadPage(TJournalFilter filter, int rows = JournalPageRows);
  // A run's log, by its id, from the journal its row came from. Empty when
  // the run has none or cannot be read.
  QString ReadLog(const QString& id, bool shared);
  // The local journal's connection on this reader's thread, opened for
  // reading (invalid when it cannot be): the charts' summaries read it.
  QSqlDatabase LocalDatabase();
  // The charts' figures for `filter`, from the journal the pages come from.
  TJournalSummary ReadSummary(const TJournalFilter& filter, TSummaryBy by);

  // Every row of the filter as CSV (the record's fields without the log,
  // newest first), streamed into `file` a row at a time. `progress` is told
  // the rows written and the rows to write now and then; `cancel` stops it.
  // False with `error` on a failure; true when cancelled (nothing more is
  // written). `shared` chooses the journal as the rows shown came from.
  bool WriteCsv(const TJournalFilter& filter, bool shared, QIODevice& file, const std::atomic<bool>& cancel,
                const std::function<void(qint64 done, qint64 total)>& progress, QString* error);

 private:
  // The shared journal's connection, open; none (with the reason) when it
  // cannot be had. A failed server is asked again only after a pause, so
  // that typing does not wait for its time-out at every key.
  TSharedJournal* Shared(QString* why);
  // A statement that failed on the shared journal (it timed out, or the
  // server went): the connection is dropped and the server asked again only
  // after the pause. The reason, naming the journal.
  QString SharedFailed(const QString& why);

  TJournalSource source_;
  std::unique_ptr<TLocalJournal> local_;
  std::unique_ptr<TSharedJournal> shared_;
  qint64 sharedFailedAt_ = -1;  // ms since epoch
  QString sharedFailure_;
};

// The window's reader on a thread of its own. Requests are queued to it and
// answered by PageRead/LogRead/SummaryRead on the window's thread; a request
// older than the newest one asked for (Latest()) is skipped unread.
class TJournalReadWorker : public QObject {
  Q_OBJECT
 public:
  TJournalReadWorker();
  ~TJournalReadWorker() override;

  // From the window's thread: what the next requests read.
  void SetSource(const TJournalSource& source);
  void RequestPage(quint64 generation, bool append, const TJournalFilter& filter);
  void RequestLog(quint64 ticket, const QString& id, bool shared);
  // The charts' figures; a request older than the newest is skipped unread.
  void RequestSummary(quint64 ticket, const TJournalFilter& filter, TSummaryBy by);
  // The log, waited for (the window's own log accessor).
  QString LogNow(const QString& id, bool shared);
  void SetLatest(quint64 generation) { latest_ = generation; }

 Q_SIGNALS:
  void PageRead(const TJournalPage& page);
  void LogRead(quint64 ticket, const QString& id, const QString& log);
  void SummaryRead(const TJournalSummary& summary);

 private:
  QThread* thread_ = nullptr;
  TCallQueue* toReader_ = nullptr;  // runs on that thread
  TCallQueue toWindow_;             // runs on the window's thread
  std::unique_ptr<TJournalReader> reader_;  // made and used on that thread
  std::atomic<quint64> latest_{0};
  std::atomic<quint64> latestSummary_{0};
};
