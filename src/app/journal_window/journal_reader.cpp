#include "app/journal_window/journal_reader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <future>
#include <utility>

#include "journal/local_journal.h"
#include "journal/run_record.h"
#include "journal/shared_journal.h"

namespace {

// How long a shared journal that could not be read is left alone.
constexpr qint64 SharedRetryMs = 15000;
// How often an export reports its progress: the bar needs no more, and each
// report is work for the window's thread.
constexpr qint64 ProgressEveryMs = 100;

// The two journals differ in their table, how a stamp and an id are bound,
// and how the id and the times are read back as text.
TJournalDialect Dialect(bool shared, const QString& columns) {
  if (shared)
    return {QStringLiteral("vardel_runs"), columns, QStringLiteral("CAST(? AS timestamptz)"),
            QStringLiteral("strpos"), QStringLiteral("CAST(? AS uuid)")};
  return {QStringLiteral("runs"), columns, QStringLiteral("?"), QStringLiteral("instr"), QStringLiteral("?")};
}

// The window's columns, as the record's declaration orders them, then the id
// and what the image's release mark is read by.
QString RowColumns(bool shared) {
  const TRecordDialect dialect = shared ? TRecordDialect::Shared : TRecordDialect::Local;
  QStringList columns;
  for (int field : WindowFields()) columns << RecordSelectColumn(dialect, field);
  for (TRecordField field : {TRecordField::Id, TRecordField::ImageSha256, TRecordField::TypeCode})
    columns << RecordSelectColumn(dialect, int(field));
  return columns.join(QStringLiteral(", "));
}

TJournalRow RowOf(const QSqlQuery& query) {
  return {query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
          query.value(3).toString(), query.isNull(4) ? QVariant() : query.value(4),
          query.value(5).toString(), query.value(6).toString(), query.value(7).toString(),
          query.value(8).toString(), std::nullopt};
}

// Each row's release mark from the journal the rows came from, in one
// statement for the page's images. A journal whose releases cannot be read
// leaves the marks unknown: the rows are still worth showing.
void MarkReleases(TReleaseBook&& book, std::vector<TJournalRow>& rows) {
  QStringList images;
  for (const TJournalRow& row : rows)
    if (!row.imageSha256.isEmpty() && !images.contains(row.imageSha256)) images << row.imageSha256;
  if (images.isEmpty()) return;
  const auto entries = book.Entries(images);
  if (!entries) return;
  for (TJournalRow& row : rows)
    if (!row.imageSha256.isEmpty()) row.release = ReleaseStateIn(*entries, row.imageSha256, row.typeCode);
}

// The record's columns with the log left unread: the export has no use for it.
QString RecordColumnsWithoutLog(bool shared) {
  QString columns = shared ? SharedColumns() : RecordColumns();
  columns.replace(QStringLiteral("\"log\""), QStringLiteral("NULL AS log"));
  return columns;
}

bool Run(QSqlQuery& query, const TJournalSelect& select, QString* error) {
  query.setForwardOnly(true);
  if (!query.prepare(select.sql)) {
    *error = SqlErrorText(query.lastError());
    return false;
  }
  for (const QVariant& value : select.values) query.addBindValue(value);
  if (!query.exec()) {
    *error = SqlErrorText(query.lastError());
    return false;
  }
  return true;
}

}  // namespace

TJournalReader::TJournalReader(TJournalSource source)
    : source_(std::move(source)), local_(std::make_unique<TLocalJournal>(source_.localPath)) {}

TJournalReader::~TJournalReader() = default;

TSharedJournal* TJournalReader::Shared(QString* why) {
  if (!source_.shared) return nullptr;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (sharedFailedAt_ >= 0 && now - sharedFailedAt_ < SharedRetryMs) {
    *why = sharedFailure_;
    return nullptr;
  }
  if (!shared_) shared_ = std::make_unique<TSharedJournal>(*source_.shared);
  if (shared_->Open()) {
    sharedFailedAt_ = -1;
    return shared_.get();
  }
  sharedFailure_ = *why = shared_->Error();
  sharedFailedAt_ = now;
  return nullptr;
}

QString TJournalReader::SharedFailed(const QString& why) {
  shared_.reset();
  sharedFailure_ = QStringLiteral("the shared journal %1: %2").arg(source_.shared->Text(), why);
  sharedFailedAt_ = QDateTime::currentMSecsSinceEpoch();
  return sharedFailure_;
}

QSqlDatabase TJournalReader::LocalDatabase() {
  return local_->OpenForReading() ? local_->Database() : QSqlDatabase();
}

TJournalSummary TJournalReader::ReadSummary(const TJournalFilter& filter, TSummaryBy by) {
  TJournalSummary summary;
  summary.by = by;
  // The journal the table reads: the shared one while it answers, the local
  // one when it does not (the table says so).
  const auto read = [&](const QSqlDatabase& db, const TSummaryDialect& dialect) {
    QString error;
    const auto times = SummarizeOn(db, filter, by, dialect, &error);
    const auto codes = times ? SummarizeOn(db, filter, TSummaryBy::Code, dialect, &error) : std::nullopt;
    if (!times || !codes) {
      summary.error = error;
      return false;
    }
    summary.times = *times;
    summary.codes = *codes;
    summary.error.clear();
    return true;
  };
  QString why;
  if (TSharedJournal* shared = Shared(&why)) {
    if (read(shared->Database(), SharedSummaryDialect())) return summary;
    SharedFailed(summary.error);
  }
  const QSqlDatabase db = LocalDatabase();
  if (!db.isValid()) {
    summary.error = local_->Error();
    return summary;
  }
  read(db, LocalSummaryDialect());
  return summary;
}

TJournalPage TJournalReader::ReadPage(TJournalFilter filter, int rows) {
  TJournalPage page;
  // One row more than the page tells whether another page follows.
  filter.limit = rows + 1;
  QString why;
  TSharedJournal* shared = Shared(&why);
  if (shared) {
    bool read = false;
    {
      QSqlQuery query(shared->Database());
      read = Run(query, JournalSelect(filter, Dialect(true, RowColumns(true))), &why);
      while (read && query.next()) page.rows.push_back(RowOf(query));
    }
    page.shared = read;
    if (!read) {
      // The rows are the local journal's.
      why = SharedFailed(why);
      page.rows.clear();
      shared = nullptr;
    }
  }
  if (!shared) {
    page.fallback = why;
    if (!local_->OpenForReading()) {
      page.error = local_->Error();
      return page;
    }
    if (local_->Exists()) {
      QSqlQuery query(local_->Database());
      QString error;
      if (!Run(query, JournalSelect(filter, Dialect(false, RowColumns(false))), &error)) {
        page.error = local_->Path() + QStringLiteral(": ") + error;
        return page;
      }
      while (query.next()) page.rows.push_back(RowOf(query));
    }
  }
  if (int(page.rows.size()) > rows) {
    page.rows.resize(rows);
    page.more = true;
  }
  if (!page.rows.empty()) {
    if (shared)
      MarkReleases(TReleaseBook(*shared), page.rows);
    else
      MarkReleases(TReleaseBook(*local_), page.rows);
  }
  return page;
}

QString TJournalReader::ReadLog(const QString& id, bool shared) {
  QSqlDatabase db;
  QString sql;
  if (shared) {
    QString why;
    TSharedJournal* journal = Shared(&why);
    if (!journal) return QString();
    db = journal->Database();
    sql = QStringLiteral("SELECT log FROM vardel_runs WHERE id = CAST(? AS uuid)");
  } else {
    if (!local_->OpenForReading() || !local_->Exists()) return QString();
    db = local_->Database();
    sql = QStringLiteral("SELECT log FROM runs WHERE id = ?");
  }
  QSqlQuery query(db);
  query.prepare(sql);
  query.addBindValue(id);
  if (!query.exec() || !query.next()) return QString();
  return query.value(0).toString();
}

bool TJournalReader::WriteCsv(const TJournalFilter& given, bool shared, QIODevice& file,
                              const std::atomic<bool>& cancel,
                              const std::function<void(qint64, qint64)>& progress, QString* error) {
  TJournalFilter filter = given;
  filter.limit = -1;
  filter.afterStarted.clear();
  filter.afterId.clear();
  QSqlDatabase db;
  if (shared) {
    TSharedJournal* journal = Shared(error);
    if (!journal) return false;
    db = journal->Database();
  } else {
    if (!local_->OpenForReading()) {
      *error = local_->Error();
      return false;
    }
    if (local_->Exists()) db = local_->Database();
  }
  if (file.write(CsvHeader(false).toUtf8()) < 0) {
    *error = file.errorString();
    return false;
  }
  if (!db.isValid()) return true;  // no file yet: an empty journal
  // The count first, for the progress bar; the rows then in one pass.
  TJournalSelect count = JournalSelect(filter, Dialect(shared, QStringLiteral("count(*)")));
  count.sql.truncate(count.sql.indexOf(QStringLiteral(" ORDER BY ")));
  QSqlQuery query(db);
  if (!Run(query, count, error)) return false;
  const qint64 total = query.next() ? query.value(0).toLongLong() : 0;
  query = QSqlQuery(db);
  if (!Run(query, JournalSelect(filter, Dialect(shared, RecordColumnsWithoutLog(shared))), error)) return false;
  qint64 done = 0;
  QElapsedTimer sinceReport;
  sinceReport.start();
  if (progress) progress(0, total);
  while (query.next()) {
    if (cancel) return true;
    if (file.write(CsvRecord(RecordFromQuery(query), false).toUtf8()) < 0) {
      *error = file.errorString();
      return false;
    }
    ++done;
    if (progress && sinceReport.elapsed() >= ProgressEveryMs) {
      progress(done, total);
      sinceReport.restart();
    }
  }
  if (query.lastError().isValid()) {
    *error = SqlErrorText(query.lastError());
    return false;
  }
  if (progress) progress(done, std::max(done, total));
  return true;
}

TJournalReadWorker::TJournalReadWorker() {
  qRegisterMetaType<TJournalPage>();
  qRegisterMetaType<TJournalSummary>();
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("journal reader"));
  toReader_ = new TCallQueue(thread_);
  thread_->start();
}

// The reader's connections go on the thread they were made on; a statement
// under way ends within the shared journal's time-outs.
TJournalReadWorker::~TJournalReadWorker() {
  latest_ = ~quint64(0);
  // Waited for by the promise as well: the thread checker does not see the
  // wait for a thread's end, and the reader is ours again after it.
  std::promise<void> closed;
  toReader_->Post([this, &closed] {
    reader_.reset();
    QThread::currentThread()->quit();
    closed.set_value();
  });
  closed.get_future().wait();
  thread_->wait();
  delete toReader_;
  delete thread_;
}

void TJournalReadWorker::SetSource(const TJournalSource& source) {
  toReader_->Post([this, source] { reader_ = std::make_unique<TJournalReader>(source); });
}

void TJournalReadWorker::RequestPage(quint64 generation, bool append, const TJournalFilter& filter) {
  toReader_->Post([this, generation, append, filter] {
    // Typing asks again before an earlier answer is read: that one is of no use.
    if (generation < latest_ || !reader_) return;
    TJournalPage page = reader_->ReadPage(filter);
    page.generation = generation;
    page.append = append;
    toWindow_.Post([this, page = std::move(page)] { Q_EMIT PageRead(page); });
  });
}

void TJournalReadWorker::RequestLog(quint64 ticket, const QString& id, bool shared) {
  toReader_->Post([this, ticket, id, shared] {
    if (!reader_) return;
    toWindow_.Post([this, ticket, id, log = reader_->ReadLog(id, shared)] { Q_EMIT LogRead(ticket, id, log); });
  });
}

void TJournalReadWorker::RequestSummary(quint64 ticket, const TJournalFilter& filter, TSummaryBy by) {
  latestSummary_ = ticket;
  toReader_->Post([this, ticket, filter, by] {
    if (ticket < latestSummary_ || !reader_) return;
    TJournalSummary summary = reader_->ReadSummary(filter, by);
    summary.ticket = ticket;
    toWindow_.Post([this, summary = std::move(summary)] { Q_EMIT SummaryRead(summary); });
  });
}

QString TJournalReadWorker::LogNow(const QString& id, bool shared) {
  std::promise<QString> log;
  toReader_->Post([this, &log, id, shared] { log.set_value(reader_ ? reader_->ReadLog(id, shared) : QString()); });
  return log.get_future().get();
}
