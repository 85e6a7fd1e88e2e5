#include "journal/journal_reading.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "journal/journal_store.h"
#include "journal/local_journal.h"
#include "journal/release_keys.h"
#include "journal/run_record.h"
#include "journal/shared_journal.h"

namespace {

// How often an export reports its progress: the bar needs no more, and each
// report is work for the window's thread.
constexpr qint64 ProgressEveryMs = 100;

// The window's columns, as the record's declaration orders them, then the id
// and what the image's release mark is read by. A journal without the unit's
// columns gives nulls in their places.
QString RowColumns(const TStoreDialect& dialect, bool withUnit) {
  QStringList columns;
  for (int field : WindowFields()) columns << RecordSelectColumn(dialect, field, withUnit);
  for (TRecordField field : {TRecordField::Id, TRecordField::ImageSha256, TRecordField::TypeCode,
                             TRecordField::ImageSize})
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
          query.value(7).toString(),
          query.value(8).toString(),
          query.value(9).toString(),
          std::nullopt,
          query.value(10).toLongLong(),
          QString(),
          query.value(6).toString()};
}

TSigned SignedOf(const QString& statement, const QString& signature) {
  return {statement.toUtf8(), signature.toLatin1()};
}

// Once a key is trusted: each row marked as a run of its image would be
// admitted now, from the signed releases of the journal the rows came from
// and the signed withdrawals it holds and `kept` keeps (the local journal's
// copies of a shared one's). The signature files beside the images are not
// looked at: a record's image path may name another station's file, or one
// replaced since.
void MarkSignedReleases(TReleaseBook& book, TReleaseBook* kept, const std::vector<TPublicKey>& keys,
                        const QStringList& images, std::vector<TJournalRow>& rows) {
  const auto releases = book.SignedReleases(images);
  const auto withdrawals = releases ? book.Withdrawals(images) : std::nullopt;
  if (!releases || !withdrawals) return;
  QHash<QString, std::vector<TSigned>> signedOf, withdrawnOf;
  for (const TReleasedImage& release : *releases)
    signedOf[release.sha256].push_back(SignedOf(release.statement, release.signature));
  QSet<QString> seen;
  const auto withdrawn = [&](const std::vector<TReleaseBook::TWithdrawalRow>& rows) {
    for (const auto& row : rows)
      if (!seen.contains(row.signature)) {
        seen.insert(row.signature);
        withdrawnOf[row.sha256].push_back(SignedOf(row.statement, row.signature));
      }
  };
  withdrawn(*withdrawals);
  if (kept)
    if (const auto more = kept->Withdrawals(images)) withdrawn(*more);
  // A page holds many runs of few images: each checked once.
  QHash<QString, std::pair<TReleaseState, QString>> marks;
  for (TJournalRow& row : rows) {
    if (row.imageSha256.isEmpty()) continue;
    const QString key = row.imageSha256 + '/' + row.typeCode + '/' + QString::number(row.imageSize);
    auto mark = marks.find(key);
    if (mark == marks.end()) {
      const TSignatureCheck check =
          CheckImage(row.imageSha256, row.imageSize, row.typeCode, signedOf.value(row.imageSha256),
                     withdrawnOf.value(row.imageSha256), keys);
      std::pair<TReleaseState, QString> made{TReleaseState::NotReleased, QString()};
      if (check.verdict == TSignatureVerdict::Good && check.key)
        made = {TReleaseState::Released,
                check.key->label.isEmpty() ? check.key->Shown() : check.key->label};
      else if (check.verdict == TSignatureVerdict::Withdrawn)
        made.first = TReleaseState::Withdrawn;
      else if (check.verdict == TSignatureVerdict::OtherType)
        made.first = TReleaseState::OtherType;
      mark = marks.insert(key, made);
    }
    row.release = mark->first;
    row.signedBy = mark->second;
  }
}

// Each row's release mark from the journal the rows came from, in one
// statement for the page's images. A journal whose releases cannot be read
// leaves the marks unknown: the rows are still worth showing. `local` is the
// local journal when the rows came from the shared one.
void MarkReleases(TJournalStore& journal, TLocalJournal* local, std::vector<TJournalRow>& rows) {
  QStringList images;
  for (const TJournalRow& row : rows)
    if (!row.imageSha256.isEmpty() && !images.contains(row.imageSha256)) images << row.imageSha256;
  if (images.isEmpty()) return;
  TReleaseBook book(journal);
  QStringList warnings;
  const std::vector<TPublicKey> keys = TrustedKeys(&warnings);
  if (!keys.empty()) {
    std::optional<TReleaseBook> kept;
    if (local && local->OpenForReading() && local->Present()) kept.emplace(*local);
    MarkSignedReleases(book, kept ? &*kept : nullptr, keys, images, rows);
    return;
  }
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
        // A shared journal that cannot answer a question of units says so:
        // the local journal's answer would be another station's only.
        if ((SummaryByUnitField(by) || NeedsUnitFields(filter)) && journal.OpenForReading() &&
            !journal.HasUnitFields()) {
          *error = UnitFieldsMissing(journal);
          return TReadEnd::Broken;
        }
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
    // The charts show no run's times. Their hours and days are the user's
    // local ones, summed from the journal's UTC hours.
    const bool byTime = by == TSummaryBy::Hour || by == TSummaryBy::Day;
    auto times = Summarize(journal, filter, byTime ? TSummaryBy::Hour : by, error, false);
    if (times && byTime) times = LocalTimeRows(*times, by);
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
    const auto read = [&](const TJournalFilter& asked) {
      page.rows.clear();
      return journal.Query(
          JournalSelect(asked, journal.Dialect(),
                        RowColumns(journal.Dialect(), journal.HasUnitFields()),
                        journal.HasUnitFields()),
          [&page](const QSqlQuery& query) {
            page.rows.push_back(RowOf(query));
            return true;
          },
          &why);
    };
    // A text that is a whole serial or work order (a label scanned) lists
    // that unit's or order's runs from its index; only a text that is
    // neither is looked for inside every row.
    bool all = true;
    page.textWhole = filter.textWhole;
    if (!filter.text.isEmpty() && !filter.textWhole && filter.afterStarted.isEmpty() &&
        journal.HasUnitFields()) {
      TJournalFilter whole = filter;
      whole.textWhole = true;
      all = read(whole);
      page.textWhole = all && !page.rows.empty();
    }
    if (all && !page.textWhole) all = read(filter);
    if (!all) {
      page.rows.clear();
      *error = journal.ReadFailure(why);
      return TReadEnd::Failed;
    }
    if (int(page.rows.size()) > rows) {
      page.rows.resize(size_t(rows));
      page.more = true;
    }
    if (!page.rows.empty())
      MarkReleases(journal, &journal == local_.get() ? nullptr : local_.get(), page.rows);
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
