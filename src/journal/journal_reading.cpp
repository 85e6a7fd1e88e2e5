#include "journal/journal_reading.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "journal/local_journal.h"
#include "journal/run_record.h"
#include "journal/shared_journal.h"

namespace {

// How often an export reports its progress: the bar needs no more, and each
// report is work for the window's thread.
constexpr qint64 ProgressEveryMs = 100;

// The window's columns, as the record's declaration orders them, then the id
// and what the image's release mark is read by.
QString RowColumns(const TStoreDialect& dialect) {
  QStringList columns;
  for (int field : WindowFields()) columns << RecordSelectColumn(dialect, field);
  for (TRecordField field : {TRecordField::Id, TRecordField::ImageSha256, TRecordField::TypeCode})
    columns << RecordSelectColumn(dialect, int(field));
  return columns.join(QStringLiteral(", "));
}

TJournalRow RowOf(const QSqlQuery& query) {
  return {query.value(0).toString(),
          query.value(1).toString(),
          query.value(2).toString(),
          query.value(3).toString(),
          query.isNull(4) ? QVariant() : query.value(4),
          query.value(5).toString(),
          query.value(6).toString(),
          query.value(7).toString(),
          query.value(8).toString(),
          std::nullopt};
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
    if (!row.imageSha256.isEmpty())
      row.release = ReleaseStateIn(*entries, row.imageSha256, row.typeCode);
}

}  // namespace

std::optional<TJournalSource> UserJournalSource(QString* error) {
  TJournalSource source{DefaultLocalJournalPath(), SharedJournalUrl(error)};
  if (!error->isEmpty()) return std::nullopt;
  return source;
}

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

void TJournalReader::SharedFailed(const QString& why) {
  shared_.reset();
  sharedFailure_ = why;
  sharedFailedAt_ = QDateTime::currentMSecsSinceEpoch();
}

TSharedJournal* TJournalReader::SharedInForce() {
  if (!source_.shared) return nullptr;
  if (!shared_) shared_ = std::make_unique<TSharedJournal>(*source_.shared);
  return shared_.get();
}

TJournalStore& TJournalReader::InForce() {
  if (TSharedJournal* shared = SharedInForce()) return *shared;
  return *local_;
}

TReadResult TJournalReader::Read(const TStoreRead& read,
                                 const std::function<void(const QString& why)>& fallingBack) {
  TReadResult result;
  QString why;
  if (TSharedJournal* shared = Shared(&why)) {
    const TReadEnd end = read(*shared, &why);
    if (end != TReadEnd::Failed) {
      result.done = end == TReadEnd::Done;
      result.shared = true;
      if (!result.done) result.error = why;
      return result;
    }
    SharedFailed(why);
  }
  result.fallback = why;
  if (source_.shared && fallingBack) fallingBack(why);
  result.done = read(*local_, &result.error) == TReadEnd::Done;
  return result;
}

TReadResult TJournalReader::ReadFrom(bool shared, const TStoreRead& read) {
  TReadResult result;
  result.shared = shared;
  TJournalStore* journal = local_.get();
  if (shared) {
    journal = Shared(&result.error);
    if (!journal) return result;
  }
  result.done = read(*journal, &result.error) == TReadEnd::Done;
  return result;
}

std::optional<std::vector<TSummaryRow>> TJournalReader::Summary(
    const TJournalFilter& filter, TSummaryBy by, TReadResult* result,
    const std::function<void(const QString& why)>& fallingBack) {
  std::optional<std::vector<TSummaryRow>> rows;
  *result = Read(
      [&](TJournalStore& journal, QString* error) {
        rows = Summarize(journal, filter, by, error);
        return rows ? TReadEnd::Done : TReadEnd::Failed;
      },
      fallingBack);
  return rows;
}

TJournalSummary TJournalReader::ReadSummary(const TJournalFilter& filter, TSummaryBy by) {
  TJournalSummary summary;
  summary.by = by;
  const TReadResult read = Read([&](TJournalStore& journal, QString* error) {
    // The charts show no run's times.
    const auto times = Summarize(journal, filter, by, error, false);
    const auto codes =
        times ? Summarize(journal, filter, TSummaryBy::Code, error, false) : std::nullopt;
    if (!times || !codes) return TReadEnd::Failed;
    summary.times = *times;
    summary.codes = *codes;
    return TReadEnd::Done;
  });
  if (!read.done) summary.error = read.error;
  return summary;
}

TJournalPage TJournalReader::ReadPage(TJournalFilter filter, int rows) {
  TJournalPage page;
  // One row more than the page tells whether another page follows.
  filter.limit = rows + 1;
  const TReadResult read = Read([&](TJournalStore& journal, QString* error) {
    page.rows.clear();
    if (!journal.OpenForReading()) {
      *error = journal.Error();
      return TReadEnd::Failed;
    }
    if (!journal.Present()) return TReadEnd::Done;
    QString why;
    const bool all = journal.Query(
        JournalSelect(filter, journal.Dialect(), RowColumns(journal.Dialect())),
        [&page](const QSqlQuery& query) {
          page.rows.push_back(RowOf(query));
          return true;
        },
        &why);
    if (!all) {
      page.rows.clear();
      *error = journal.ReadFailure(why);
      return TReadEnd::Failed;
    }
    if (int(page.rows.size()) > rows) {
      page.rows.resize(size_t(rows));
      page.more = true;
    }
    if (!page.rows.empty()) MarkReleases(TReleaseBook(journal), page.rows);
    return TReadEnd::Done;
  });
  page.shared = read.shared;
  page.fallback = read.fallback;
  if (!read.done) page.error = read.error;
  return page;
}

QString TJournalReader::ReadLog(const QString& id, bool shared) {
  QString log;
  ReadFrom(shared, [&](TJournalStore& journal, QString* error) {
    if (!journal.OpenForReading() || !journal.Present()) return TReadEnd::Failed;
    log = journal.Log(id, error).value_or(QString());
    return TReadEnd::Done;
  });
  return log;
}

bool TJournalReader::WriteCsv(const TJournalFilter& given, bool shared, QIODevice& file,
                              const std::atomic<bool>& cancel,
                              const std::function<void(qint64, qint64)>& progress, QString* error) {
  TJournalFilter filter = given;
  filter.limit = -1;
  filter.afterStarted.clear();
  filter.afterId.clear();
  const TReadResult read = ReadFrom(shared, [&](TJournalStore& journal, QString* why) {
    if (!journal.OpenForReading()) {
      *why = journal.Error();
      return TReadEnd::Failed;
    }
    if (file.write(CsvHeader(false).toUtf8()) < 0) {
      *why = file.errorString();
      return TReadEnd::Failed;
    }
    if (!journal.Present()) return TReadEnd::Done;  // no file yet: an empty journal
    // The count first, for the progress bar; the rows then in one pass.
    const std::optional<qint64> total = journal.Count(filter, why);
    if (!total) return TReadEnd::Failed;
    qint64 done = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    if (progress) progress(0, *total);
    bool written = true;
    const bool all = journal.SelectWhile(
        filter, false,
        [&](const TRunRecord& record) {
          if (cancel) return false;
          if (file.write(CsvRecord(record, false).toUtf8()) < 0) {
            *why = file.errorString();
            written = false;
            return false;
          }
          ++done;
          if (progress && sinceReport.elapsed() >= ProgressEveryMs) {
            progress(done, *total);
            sinceReport.restart();
          }
          return true;
        },
        why);
    if (!all || !written) return TReadEnd::Failed;
    if (cancel) return TReadEnd::Done;
    if (progress) progress(done, std::max(done, *total));
    return TReadEnd::Done;
  });
  if (!read.done) *error = read.error;
  return read.done;
}
