/*
 * Moves whole months of the shared journal into a gzip file of JSON lines, and puts such a file
 * back. Archiving runs in one transaction: it locks the month partitions, writes their records
 * out, reads the file back, compares counts and digests, notes where each chain stood, and only
 * then drops the partitions. A failure on the way rolls back and removes the file it made.
 * Restoring reads the file line by line and inserts in batches, again all or nothing.
 * ArchivedChainHeads reads the notes archiving left.
 */
#include "journal/shared_archive.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <map>
#include <memory>

#include "firmware/image_sha256.h"
#include "journal/journal_format.h"
#include "journal/journal_store.h"
#include "journal/record_chain.h"
#include "journal/shared_journal.h"

namespace {

// How often a long step says how far it got, in records.
constexpr qint64 ProgressEvery = 100000;
// How many records a statement of a restore inserts.
constexpr int RestoreBatch = 200;

QString MonthText(const QDate& month) { return month.toString(QStringLiteral("yyyy-MM")); }

// Reads errno when called, so it has to come right after the call that failed, before another one
// can change it.
QString SystemError(const QString& path) {
  return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
}

// A gzip file written once: made new (never an existing one), fsync'ed
// before it counts as written.
class TGzipWriter {
 public:
  bool Open(const QString& path, QString* why) {
    path_ = path;
    // O_EXCL makes an existing file an error instead of overwriting it, and 0600 lets only the
    // owner read the records.
    fd_ =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      *why = SystemError(path);
      return false;
    }
    // gzclose closes the descriptor it was given. zlib therefore gets a copy, and fd_ stays open
    // for the fsync in Close.
    const int own = ::dup(fd_);
    file_ = own >= 0 ? gzdopen(own, "wb") : nullptr;
    if (!file_) {
      if (own >= 0) ::close(own);
      *why = QStringLiteral("%1: cannot start the compression").arg(path);
      return false;
    }
    // zlib takes a buffer size only before the first read or write; this one is 128 KiB.
    gzbuffer(file_, 1 << 17);
    return true;
  }
  // gzwrite returns 0 for an error and also when there is nothing to write, so empty bytes are
  // answered before it is asked. A month without records ends in such a write.
  bool Write(const QByteArray& bytes, QString* why) {
    if (bytes.isEmpty() || gzwrite(file_, bytes.constData(), unsigned(bytes.size())) > 0)
      return true;
    int code = Z_OK;
    const char* said = gzerror(file_, &code);
    *why = QStringLiteral("%1: %2").arg(path_, code == Z_ERRNO
                                                   ? QString::fromLocal8Bit(::strerror(errno))
                                                   : QString::fromLatin1(said));
    return false;
  }
  bool Close(QString* why) {
    // This writes the last compressed data and the gzip trailer, so it must come before the fsync,
    // which would otherwise miss them.
    const int closed = gzclose_w(file_);
    file_ = nullptr;
    bool done = closed == Z_OK;
    if (!done) *why = QStringLiteral("%1: the compressed file could not be finished").arg(path_);
    if (done && ::fsync(fd_) != 0) {
      *why = SystemError(path_);
      done = false;
    }
    ::close(fd_);
    fd_ = -1;
    return done;
  }
  // Only for a writer given up before Close, which clears both members so that neither is closed
  // twice.
  ~TGzipWriter() {
    if (file_) gzclose_w(file_);
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  QString path_;
  int fd_ = -1;
  gzFile file_ = nullptr;
};

// A gzip file read a line at a time; a file that is not gzip, or a stream
// that breaks off or fails its check, is an error.
class TGzipReader {
 public:
  bool Open(const QString& path, QString* why) {
    path_ = path;
    // gzopen can fail without setting errno, for want of memory; cleared first, a nonzero value
    // afterwards is surely its own.
    errno = 0;
    file_ = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file_) {
      *why = errno != 0 ? SystemError(path) : QStringLiteral("%1: cannot be read").arg(path);
      return false;
    }
    gzbuffer(file_, 1 << 17);
    return true;
  }
  // The next line without its newline; false at the end or on an error
  // (Failed()).
  bool Next(QByteArray* line, QString* why) {
    for (;;) {
      // Lines are cut from the buffer until it holds no further newline; only then is more read.
      // The loop may read several chunks for one line longer than a chunk.
      const qsizetype end = buffer_.indexOf('\n', at_);
      if (end >= 0) {
        *line = buffer_.mid(at_, end - at_);
        at_ = end + 1;
        return true;
      }
      // Every line is written with a newline, so bytes left over at the end are a line cut short,
      // not a last record.
      if (ended_) {
        if (at_ < buffer_.size()) {
          failed_ = true;
          *why = QStringLiteral("%1: the last line has no end").arg(path_);
        }
        return false;
      }
      // Drops the lines already handed out and keeps the beginning of the next one, which the new
      // chunk continues.
      buffer_.remove(0, at_);
      at_ = 0;
      char chunk[1 << 16];
      const int got = gzread(file_, chunk, sizeof chunk);
      if (got < 0) return Fail(why);
      if (!checked_) {
        checked_ = true;
        // gzread passes a file that is not gzip through unchanged, and only knows which it is
        // after the first read, so the question is asked once, here.
        if (got > 0 && gzdirect(file_)) {
          failed_ = true;
          *why = QStringLiteral("%1: not a gzip file").arg(path_);
          return false;
        }
      }
      if (got == 0) {
        ended_ = true;
        // A stream broken off at its end reads as an end; zlib says so here.
        const int closed = gzclose_r(file_);
        file_ = nullptr;
        if (closed != Z_OK) {
          failed_ = true;
          *why = QStringLiteral("%1: the compressed data end too early").arg(path_);
          return false;
        }
      }
      buffer_.append(chunk, got);
    }
  }
  bool Failed() const { return failed_; }
  ~TGzipReader() {
    if (file_) gzclose_r(file_);
  }

 private:
  // Z_BUF_ERROR is zlib's word for input that stops in the middle of a stream, which is told apart
  // from data that are there but wrong.
  bool Fail(QString* why) {
    int code = Z_OK;
    const char* said = gzerror(file_, &code);
    failed_ = true;
    *why = QStringLiteral("%1: %2").arg(
        path_, code == Z_ERRNO       ? QString::fromLocal8Bit(::strerror(errno))
               : code == Z_BUF_ERROR ? QStringLiteral("the compressed data end too early")
                                     : QStringLiteral("the compressed data are damaged (%1)")
                                           .arg(QString::fromLatin1(said)));
    return false;
  }
  QString path_;
  gzFile file_ = nullptr;
  QByteArray buffer_;
  // Where the next line starts in buffer_; what lies before it has been handed out.
  qsizetype at_ = 0;
  bool ended_ = false, checked_ = false, failed_ = false;
};

// The records as an archive holds them: every field (the unit's too) and the
// chain, a start or an end to the microsecond where it has one.
QString ArchiveSelectList() {
  const TStoreDialect& dialect = TSharedJournal::SqlDialect();
  QStringList columns;
  for (int f = 0; f < RecordFieldCount; ++f) {
    const TFieldInfo& info = FieldInfo(f);
    if (qstrcmp(info.sharedType, "timestamptz") != 0) {
      columns << RecordSelectColumn(dialect, f, true);
      continue;
    }
    const QString name = QLatin1String(info.name);
    // A start of 10:20:30.123 is written in the records' usual form, while 10:20:30.123456 keeps
    // all six digits, so that a restore brings back the same instant. A null end fails the
    // comparison and comes out of to_char as null.
    columns << QStringLiteral(
                   "CASE WHEN %1 = date_trunc('milliseconds', %1) THEN %2 ELSE to_char(%1 AT TIME "
                   "ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') END AS %1")
                   .arg(name, dialect.stampText.arg(name));
  }
  return columns.join(QStringLiteral(", ")) + QStringLiteral(", ") + ChainSelectList();
}

// The current row of a query of ArchiveSelectList() as the archive's values:
// null as the server has it, each other value of its field's kind.
QVariantList ArchiveValues(const QSqlQuery& query) {
  QVariantList values;
  for (int c = 0; c < ArchiveValueCount; ++c) {
    // The columns are the 26 record fields, then the chain's number as an integer, then its texts.
    // The order is that of ArchiveSelectList and of the restore's INSERT; a change in one needs
    // the same change in the others.
    const TFieldKind kind = c < RecordFieldCount    ? FieldInfo(c).kind
                            : c == RecordFieldCount ? TFieldKind::Integer
                                                    : TFieldKind::Text;
    // Asked before the conversions, which would turn a null into 0, false or an empty string, and
    // so change the line.
    if (query.isNull(c))
      values << QVariant();
    else if (kind == TFieldKind::Integer)
      values << QVariant(query.value(c).toLongLong());
    else if (kind == TFieldKind::Boolean)
      values << QVariant(query.value(c).toBool());
    else
      values << QVariant(query.value(c).toString());
  }
  return values;
}

// What a month of the archive holds: its records and the digest of their
// lines in order.
struct TMonthSum {
  qint64 records = 0;
  std::unique_ptr<TSha256> digest = std::make_unique<TSha256>();
  QString hex;
  void Add(const QByteArray& line) {
    ++records;
    digest->Add(line.constData(), line.size());
    digest->Add("\n", 1);
  }
  // The digest is finished at the first call and its text kept, so lines added after that would
  // not show in it.
  const QString& Hex() {
    if (hex.isNull()) hex = digest->Hex();
    return hex;
  }
};

// The transaction every archive and restore runs in: the journal's lock, no
// statement limit (it reads or writes months), a longer wait for the locks a
// drop needs, and nothing counted twice.
bool BeginLayoutChange(TSqlSteps& sql) {
  if (!sql.Database().transaction()) {
    *sql.Why() = SqlErrorText(sql.Database().lastError());
    return false;
  }
  // SET LOCAL and the advisory lock both end with the transaction, so no path has to undo them.
  // The lock timeout is set before the advisory lock is asked for, so that this wait is limited to
  // ten seconds too. When a step fails, the transaction is still open and the caller has to roll
  // it back.
  return sql.Run(QStringLiteral("SET LOCAL client_min_messages TO warning")) &&
         sql.Run(QStringLiteral("SET LOCAL statement_timeout = 0")) &&
         sql.Run(QStringLiteral("SET LOCAL lock_timeout = '10s'")) &&
         sql.Run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SharedJournalLock)) &&
         sql.Run(QStringLiteral("SET LOCAL vardel.no_count = 'on'"));
}

bool Laid(TSharedJournal& shared, QString* why) {
  if (!shared.Open()) {
    *why = shared.Error();
    return false;
  }
  if (!shared.Partitioned()) {
    *why = shared.ReadFailure(
        QStringLiteral("its records are not laid out by month yet (schema version %1): bring it "
                       "up to date with vardel-cli journal --init")
            .arg(shared.Version()));
    return false;
  }
  return true;
}

std::optional<QDate> RecordMonth(const QVariantList& values) {
  // The first ten characters are the UTC day, with milliseconds or microseconds alike:
  // 2024-05-31T23:59:59.999Z belongs to May 2024 whatever the local time zone. A null start gives
  // no month.
  const QDate day = QDate::fromString(values.value(int(TRecordField::Started)).toString().left(10),
                                      QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid()) return std::nullopt;
  return MonthOf(day);
}

}  // namespace

std::optional<QDate> ArchiveBoundary(const QString& text) {
  QDate day;
  // "2024-05" and "2024-05-01" both give 1 May 2024. "2024-05-15" is refused, since only whole
  // months can be dropped, and a text of any other length leaves the day invalid.
  if (text.size() == 7) day = QDate::fromString(text + QStringLiteral("-01"), "yyyy-MM-dd");
  if (text.size() == 10) day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid() || day.day() != 1) return std::nullopt;
  return day;
}

std::optional<TArchiveResult> ArchiveSharedMonths(TSharedJournal& shared, const QDate& before,
                                                  const QString& path,
                                                  const TArchiveOptions& options, QString* why) {
  if (!Laid(shared, why)) return std::nullopt;
  QString failed;
  TSqlSteps sql(shared.Database(), &failed);
  TArchiveResult result;
  bool fileMade = false;
  const auto fail = [&](const QString& text) -> std::optional<TArchiveResult> {
    sql.Database().rollback();
    // fileMade is set only once Open has made the file, so when the path was already taken the
    // file that stands there is left alone.
    if (fileMade) QFile::remove(path);
    *why = text;
    return std::nullopt;
  };
  if (!BeginLayoutChange(sql)) return fail(shared.ReadFailure(failed));
  // Records the DEFAULT partition holds of those months go with them.
  const auto all = SettleDefaultPartition(sql, before) ? MonthPartitions(sql) : std::nullopt;
  if (!all) return fail(shared.ReadFailure(failed));
  QStringList tables;
  for (const QDate& month : *all)
    if (month < before) {
      // The boundary's own month stays: with 2024-05-01, April is the latest that goes.
      result.months.push_back(month);
      tables << MonthPartitionName(month);
    }
  // Nothing to archive is a success with no months, and no file is made. The commit keeps what
  // settling the DEFAULT partition did.
  if (result.months.empty()) {
    if (!sql.Database().commit())
      return fail(shared.ReadFailure(SqlErrorText(sql.Database().lastError())));
    return result;
  }
  // Nobody writes into them while they are archived: a late record waits,
  // and goes to the DEFAULT partition once they are dropped.
  if (!sql.Run(
          QStringLiteral("LOCK TABLE %1 IN SHARE MODE").arg(tables.join(QStringLiteral(", ")))))
    return fail(shared.ReadFailure(failed));

  std::map<QDate, TMonthSum> written;
  {
    TGzipWriter out;
    if (!out.Open(path, &failed)) return fail(failed);
    fileMade = true;
    const QString columns = ArchiveSelectList();
    for (const QDate& month : result.months) {
      // Makes the month's entry even when it has no records, so the comparison below finds zero on
      // both sides.
      TMonthSum& sum = written[month];
      QSqlQuery query(sql.Database());
      // Lets the query let go of rows already read, as a month can hold more than memory should.
      query.setForwardOnly(true);
      QByteArray pending;
      // The id settles the order of records with the same start, so the same records give the same
      // lines in the same order.
      bool ok = query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY started, id")
                               .arg(columns, MonthPartitionName(month)));
      while (ok && query.next()) {
        const QByteArray line = ArchiveJsonLine(ArchiveValues(query));
        sum.Add(line);
        pending += line;
        pending += '\n';
        // Records are gathered to about 1 MiB before a write; what is left at the month's end is
        // written after the loop.
        if (pending.size() >= (1 << 20)) {
          ok = out.Write(pending, &failed);
          pending.clear();
        }
        ++result.records;
        if (options.progress && result.records % ProgressEvery == 0)
          options.progress(
              QStringLiteral("archived %1 records (%2)").arg(result.records).arg(MonthText(month)));
      }
      // next() returns false at the last row and at an error alike, so the error has to be asked
      // for, or a month cut short would pass as complete. In the other branch an empty `failed`
      // means that the query could not start; otherwise a write failed and has already said why.
      if (ok && query.lastError().isValid()) {
        failed = shared.ReadFailure(SqlErrorText(query.lastError()));
        ok = false;
      } else if (!ok && failed.isEmpty()) {
        failed = shared.ReadFailure(SqlErrorText(query.lastError()));
      }
      if (ok) ok = out.Write(pending, &failed);
      if (!ok) return fail(failed + QStringLiteral("; nothing dropped"));
      if (options.progress)
        options.progress(QStringLiteral("archived %1 records (%2 done)")
                             .arg(result.records)
                             .arg(MonthText(month)));
    }
    if (!out.Close(&failed)) return fail(failed + QStringLiteral("; nothing dropped"));
  }
  // Comes before the file is read back, so the check below sees the file as the callback leaves
  // it.
  if (options.written) options.written(path);

  // Read back: every line a record again, its line as it was, each month's
  // count and digest as written and as the server counts it.
  const auto spoilt = [&](const QString& what) {
    return fail(
        QStringLiteral("%1 does not read back as written (%2): it is removed and nothing is "
                       "dropped")
            .arg(path, what));
  };
  std::map<QDate, TMonthSum> read;
  {
    TGzipReader in;
    if (!in.Open(path, &failed)) return spoilt(failed);
    QByteArray line;
    qint64 number = 0;
    QDate last;
    // Next returns false at the end and on an error; Failed() after the loop tells which.
    while (in.Next(&line, &failed)) {
      ++number;
      QString bad;
      const auto record = ArchiveValuesFromLine(line, &bad);
      const auto month = record ? RecordMonth(*record) : std::nullopt;
      // A record must belong to a month that was written, and the months must not go backwards in
      // the file. `last` begins as a null date, which no month is before.
      if (!record || !month || !written.count(*month) || *month < last)
        return spoilt(QStringLiteral("line %1: %2")
                          .arg(number)
                          .arg(!record ? bad : QStringLiteral("a record of another month")));
      last = *month;
      // The digest is taken over the line made anew from the parsed values, not over the line
      // read. When it matches, the file is whole and reading it also loses nothing of a record.
      read[*month].Add(ArchiveJsonLine(*record));
    }
    if (in.Failed()) return spoilt(failed);
  }
  for (const QDate& month : result.months) {
    TMonthSum& out = written[month];
    TMonthSum& back = read[month];
    // Counted in the same transaction, under the lock that keeps writers out, so the number cannot
    // move between the archive and the drop.
    const auto onServer =
        sql.Number(QStringLiteral("SELECT count(*) FROM %1").arg(MonthPartitionName(month)));
    if (!onServer) return fail(shared.ReadFailure(failed) + QStringLiteral("; nothing dropped"));
    // With 1200 records written and 1199 read back, the counts already decide; the digests are
    // compared only when the counts agree.
    if (back.records != out.records || back.records != *onServer || back.Hex() != out.Hex())
      return spoilt(QStringLiteral("%1: %2 records read back, %3 on the server%4")
                        .arg(MonthText(month))
                        .arg(back.records)
                        .arg(*onServer)
                        .arg(back.records == *onServer ? QStringLiteral(", their digests differ")
                                                       : QString()));
  }
  // Keeps, for each station and user, the archived record with the highest chain number: of 41, 42
  // and 43 the digest of 43, to which the next record still in the journal links. It reads the
  // records themselves, so it must run before the drop. A null user is stored as an empty string,
  // and records without a chain are passed over.
  if (!sql.Run(QStringLiteral(
                   "INSERT INTO vardel_archived_chains (station, \"user\", chain_seq, "
                   "chain_digest, archived_before, archive_file) SELECT DISTINCT ON (station, "
                   "coalesce(\"user\", '')) station, coalesce(\"user\", ''), chain_seq, "
                   "chain_digest, CAST(? AS timestamptz), ? FROM vardel_runs WHERE started < "
                   "CAST(? AS timestamptz) AND chain_seq IS NOT NULL AND chain_digest IS NOT NULL "
                   "ORDER BY station, coalesce(\"user\", ''), chain_seq DESC"),
               {MonthStart(before), path, MonthStart(before)}))
    return fail(shared.ReadFailure(failed) + QStringLiteral("; nothing dropped"));
  // PostgreSQL undoes a DROP TABLE with its transaction, so if the third table cannot be dropped,
  // the first two are back after the rollback.
  for (const QString& table : tables)
    if (!sql.Run(QStringLiteral("DROP TABLE %1").arg(table)))
      return fail(shared.ReadFailure(failed) + QStringLiteral("; nothing dropped"));
  if (!sql.Database().commit())
    return fail(shared.ReadFailure(SqlErrorText(sql.Database().lastError())) +
                QStringLiteral("; nothing dropped"));
  return result;
}

std::optional<TRestoreResult> RestoreSharedArchive(TSharedJournal& shared, const QString& path,
                                                   const TSharedProgress& progress, QString* why) {
  if (!Laid(shared, why)) return std::nullopt;
  QString failed;
  TSqlSteps sql(shared.Database(), &failed);
  TRestoreResult result;
  TGzipReader in;
  // Opened before the transaction begins, so a wrong path never takes the journal's lock.
  if (!in.Open(path, &failed)) {
    *why = failed;
    return std::nullopt;
  }
  // Batches already inserted and partitions already made go with the rollback, so a file damaged
  // near its end leaves no part of itself behind.
  const auto fail = [&](const QString& text) -> std::optional<TRestoreResult> {
    sql.Database().rollback();
    *why = text + QStringLiteral("; nothing restored");
    return std::nullopt;
  };
  if (!BeginLayoutChange(sql)) return fail(shared.ReadFailure(failed));
  {
    // A statement takes RestoreBatch records at once: a record a statement
    // would cost a round trip each.
    const QString row =
        QStringLiteral("(%1, ?, ?, ?)").arg(RecordInsertMarks(TSharedJournal::SqlDialect(), true));
    // Builds the statement for a number of records, with one group of marks each. DO NOTHING
    // passes over a record the journal already has, so an archive can be restored twice.
    const auto statement = [&](int rows) {
      return QStringLiteral("INSERT INTO vardel_runs (%1, %2) VALUES %3 ON CONFLICT DO NOTHING")
          .arg(RecordInsertColumns(true), ChainSelectList(),
               QStringList(rows, row).join(QStringLiteral(", ")));
    };
    // Prepared once and run for every full batch; only a shorter last batch needs a statement of
    // its own. 450 records take two runs of this one and one of 50.
    QSqlQuery full(sql.Database());
    if (!full.prepare(statement(RestoreBatch)))
      return fail(shared.ReadFailure(SqlErrorText(full.lastError())));
    std::vector<QVariantList> pending;
    qint64 firstPending = 1;
    const auto flush = [&]() {
      if (pending.empty()) return true;
      QSqlQuery part(sql.Database());
      QSqlQuery& insert = int(pending.size()) == RestoreBatch ? full : part;
      if (&insert == &part && !part.prepare(statement(int(pending.size())))) {
        failed = shared.ReadFailure(SqlErrorText(part.lastError()));
        return false;
      }
      // Values are bound by position, so each record's must follow the column list: the fields in
      // order, then the three of the chain. After exec() Qt starts again at the first mark, which
      // lets `full` be filled anew.
      for (const QVariantList& values : pending)
        for (const QVariant& value : values) insert.addBindValue(value);
      if (!insert.exec()) {
        failed = shared.ReadFailure(QStringLiteral("lines %1 to %2: %3")
                                        .arg(firstPending)
                                        .arg(firstPending + qint64(pending.size()) - 1)
                                        .arg(SqlErrorText(insert.lastError())));
        return false;
      }
      // The server counts only the rows it inserted: 180 of a batch of 200 means that 20 were
      // there before.
      const qint64 inserted = insert.numRowsAffected();
      result.restored += inserted;
      result.present += qint64(pending.size()) - inserted;
      firstPending += qint64(pending.size());
      pending.clear();
      return true;
    };
    QByteArray line;
    qint64 number = 0;
    while (in.Next(&line, &failed)) {
      ++number;
      QString bad;
      auto record = ArchiveValuesFromLine(line, &bad);
      const auto month = record ? RecordMonth(*record) : std::nullopt;
      // A line that is no record and a record without a start both stop the restore, as neither
      // can be given a month.
      if (!month)
        return fail(QStringLiteral("%1: line %2: %3")
                        .arg(path)
                        .arg(number)
                        .arg(record ? QStringLiteral("no start") : bad));
      // The month's partition is made before its first record is inserted, or the record would go
      // to the DEFAULT partition. A month already in the list is not asked for again.
      if (std::find(result.months.begin(), result.months.end(), *month) == result.months.end()) {
        if (!EnsureMonthPartition(sql, *month)) return fail(shared.ReadFailure(failed));
        result.months.push_back(*month);
      }
      pending.push_back(std::move(*record));
      if (int(pending.size()) == RestoreBatch && !flush()) return fail(failed);
      if (progress && number % ProgressEvery == 0)
        progress(QStringLiteral("restored %1 records").arg(number));
    }
    // Asked before the last flush, since a damaged file also ends the loop and its last lines
    // would otherwise be inserted for nothing.
    if (in.Failed()) return fail(failed);
    if (!flush()) return fail(failed);
  }
  // The months were listed as the file brought them up; the caller gets them in order of time.
  std::sort(result.months.begin(), result.months.end());
  if (!sql.Run(QStringLiteral("SET LOCAL vardel.no_count = 'off'")))
    return fail(shared.ReadFailure(failed));
  if (!sql.Database().commit())
    return fail(shared.ReadFailure(SqlErrorText(sql.Database().lastError())));
  return result;
}

std::optional<TArchivedHeads> ArchivedChainHeads(TSharedJournal& shared, QString* why) {
  TArchivedHeads heads;
  QSqlQuery query(shared.Database());
  query.setForwardOnly(true);
  // to_regclass gives null for a table that does not exist, and coalesce turns that into false. A
  // journal without the table, or a role that may not read it, thus gives an empty result instead
  // of an error.
  if (!query.exec(QStringLiteral("SELECT coalesce(has_table_privilege(to_regclass("
                                 "'vardel_archived_chains'), 'SELECT'), false)")) ||
      !query.next()) {
    *why = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  if (!query.value(0).toBool()) return heads;
  // Several archives may have left a note for the same station and user; the highest chain number
  // is the latest.
  if (!query.exec(QStringLiteral(
          "SELECT DISTINCT ON (station, \"user\") station, \"user\", chain_seq, chain_digest "
          "FROM vardel_archived_chains ORDER BY station, \"user\", chain_seq DESC"))) {
    *why = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  // A record without a user is found here under an empty user name, as archiving stored it.
  while (query.next())
    heads[{query.value(0).toString(), query.value(1).toString()}] =
        TChainHead{query.value(2).toLongLong(), query.value(3).toString()};
  return heads;
}
