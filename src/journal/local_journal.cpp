#include "journal/local_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <map>

#include "common/private_files.h"
#include "journal/journal_summary.h"
#include "journal/record_chain.h"
#include "journal/released_images.h"
#include "journal/sql_connections.h"

namespace {

// From each version to the next, in order: index 0 takes version 1 to 2.
const QStringList Migrations[LocalSchemaVersion - 1] = {
    {QStringLiteral("ALTER TABLE runs ADD COLUMN pending_send INTEGER NOT NULL DEFAULT 0"),
     QStringLiteral("CREATE INDEX runs_started ON runs (started)"),
     QStringLiteral("CREATE INDEX runs_pending ON runs (pending_send) WHERE pending_send = 1")},
    // The summaries read a span of time from this index alone, never the
    // rows with their logs; one station's records have an index of their own.
    {QStringLiteral("CREATE INDEX IF NOT EXISTS runs_summary ON runs "
                    "(started, station, outcome, attempt, code, ended, target, image_sha256)"),
     QStringLiteral("CREATE INDEX IF NOT EXISTS runs_station ON runs (station, started)")},
    // The images released for the line, and the rules last read from the
    // shared journal (released_images.h).
    {QString::fromLatin1(CreateLocalReleasedImages), QString::fromLatin1(CreateLocalReleasedIndex),
     QString::fromLatin1(CreateLocalRules)},
    // A summary by day groups and ranks in this index's order, never sorting
    // a million rows (journal_summary.cpp: the expressions must stay the same).
    {QString::fromLatin1(CreateLocalDayIndex)},
    // Each station's chain of records (record_chain.h): older records have
    // no link.
    {QStringLiteral("ALTER TABLE runs ADD COLUMN chain_seq INTEGER"),
     QStringLiteral("ALTER TABLE runs ADD COLUMN chain_prev TEXT"),
     QStringLiteral("ALTER TABLE runs ADD COLUMN chain_digest TEXT"),
     QStringLiteral(
         "CREATE INDEX IF NOT EXISTS runs_chain ON runs (station, \"user\", chain_seq)")},
    // Signed releases and withdrawals (release_keys.h).
    {QStringLiteral("ALTER TABLE released_images ADD COLUMN statement TEXT"),
     QStringLiteral("ALTER TABLE released_images ADD COLUMN signature TEXT"),
     QString::fromLatin1(CreateLocalReleaseWithdrawals)},
    // The unit each run was for, who ran it, its work order and whether the
    // device started (run_record.h). A journal made since has the columns
    // from its first table: PrepareSchema() adds only those missing.
    {QStringLiteral("ALTER TABLE runs ADD COLUMN unit_serial TEXT"),
     QStringLiteral("ALTER TABLE runs ADD COLUMN \"operator\" TEXT"),
     QStringLiteral("ALTER TABLE runs ADD COLUMN work_order TEXT"),
     QStringLiteral("ALTER TABLE runs ADD COLUMN confirmation TEXT"),
     QStringLiteral("CREATE INDEX IF NOT EXISTS runs_unit ON runs (unit_serial, started) "
                    "WHERE unit_serial IS NOT NULL"),
     QStringLiteral("CREATE INDEX IF NOT EXISTS runs_order ON runs (work_order, started) "
                    "WHERE work_order IS NOT NULL")},
};

// A step that adds a column the table has already (SQLite has no ADD COLUMN
// IF NOT EXISTS): the column's name, else empty.
QString AddedColumn(const QString& step) {
  static const QRegularExpression added(
      QStringLiteral("^ALTER TABLE runs ADD COLUMN \"?([a-z_]+)\"? "));
  const QRegularExpressionMatch match = added.match(step);
  return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

QString DefaultLocalJournalPath() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base))
    base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/Telmar/Vardel/journal.sqlite");
}

QString NewConnectionName(const QString& kind) {
  static std::atomic<int> counter{0};
  return QStringLiteral("vardel-journal-%1-%2").arg(kind).arg(++counter);
}

// The stamps are text in one form (2024-05-01T10:20:30.123Z): the hour and
// the day are their first characters, which keeps the index's order.
const TStoreDialect& TLocalJournal::SqlDialect() {
  static const TStoreDialect dialect{
      QStringLiteral("runs"),
      QStringLiteral("released_images"),
      QStringLiteral("journal_rules"),
      QStringLiteral("?"),
      QStringLiteral("?"),
      QStringLiteral("instr"),
      QStringLiteral("%1"),
      QStringLiteral("substr(%1, 1, 13) || ':00'"),
      QStringLiteral("substr(%1, 1, 10)"),
      QStringLiteral("CAST(round((julianday(%1) - julianday(%2)) * 86400000) AS INTEGER)"),
      QStringLiteral("CAST(%1 AS TEXT)"),
      QStringLiteral("%1"),
      true,
      false,
      QStringLiteral("release_withdrawals"),
  };
  return dialect;
}

// Another writer holds the file for a moment at most: a statement waits for
// it rather than fail.
constexpr int DefaultBusyTimeoutMs = 10000;
// While a lock wait is set, each try waits this long at most before asking
// whether to go on waiting: a wait cut short ends within this.
constexpr int LockWaitSliceMs = 100;

TLocalJournal::TLocalJournal(QString path)
    : path_(std::move(path)),
      connection_(NewConnectionName(QStringLiteral("local"))),
      busyTimeoutMs_(DefaultBusyTimeoutMs) {}

TLocalJournal::~TLocalJournal() {
  Close();
  SqlConnections::Remove(connection_);
}

// The connection is only closed here: queries of the caller may still hold
// it. It is removed when the object goes, or before it is opened again.
void TLocalJournal::Close() {
  if (SqlConnections::Has(connection_)) SqlConnections::Get(connection_).close();
  open_ = false;
  unitColumns_.reset();
}

bool TLocalJournal::HasUnitFields() const {
  if (!open_) return true;
  if (!unitColumns_) {
    QSqlQuery query(Database());
    unitColumns_ =
        query.exec(QStringLiteral(
            "SELECT count(*) FROM pragma_table_info('runs') WHERE name = 'unit_serial'")) &&
        query.next() && query.value(0).toInt() > 0;
  }
  return *unitColumns_;
}

QSqlDatabase TLocalJournal::Database() const { return SqlConnections::Get(connection_); }

bool TLocalJournal::Exists() const { return QFileInfo::exists(path_); }

// The file is made 0600 before SQLite first writes it, which gives its
// write-ahead log and index files the same mode; files and a folder left open
// to others by an earlier version are tightened.
void TLocalJournal::KeepPrivate() const {
  const QFileInfo file(path_);
  if (file.dir().exists()) MakePrivateFolder(file.absolutePath());
  CreatePrivateFile(path_);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    KeepFilePrivate(path_ + QLatin1String(suffix));
}

bool TLocalJournal::Fail(const QString& what, const QSqlError& error) {
  const QString why = SqlErrorText(error);
  // SQLITE_BUSY and SQLITE_LOCKED, with or without their extended codes.
  const int code = error.nativeErrorCode().toInt() & 0xff;
  const bool locked = code == 5 || code == 6;
  Fail(what, why);
  locked_ = locked;
  return false;
}

bool TLocalJournal::Fail(const QString& what, const QString& why) {
  locked_ = false;
  error_ = QStringLiteral("%1 %2: %3").arg(what, path_, why);
  Close();
  return false;
}

bool TLocalJournal::Open(bool readOnly, bool immutable) {
  if (open_) return true;
  QString why;
  QSqlError error;
  if (SqlConnections::Has(connection_)) SqlConnections::Remove(connection_);
  {
    QSqlDatabase db = SqlConnections::Add(QStringLiteral("QSQLITE"), connection_);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs_);
    if (readOnly) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    if (immutable) {
      // Nobody can be writing a file whose folder nobody may write to, so
      // SQLite may read it without the WAL's side files it cannot make.
      db.setDatabaseName(
          QUrl::fromLocalFile(QFileInfo(path_).absoluteFilePath()).toString(QUrl::FullyEncoded) +
          QStringLiteral("?immutable=1"));
      options += QStringLiteral(";QSQLITE_OPEN_URI");
    } else {
      db.setDatabaseName(path_);
    }
    db.setConnectOptions(options);
    if (!db.isValid())
      why = QStringLiteral("Qt has no SQLite driver (QSQLITE)");
    else if (!db.open())
      error = db.lastError();
  }
  if (error.isValid()) return Fail(QStringLiteral("cannot open"), error);
  if (!why.isEmpty()) return Fail(QStringLiteral("cannot open"), why);
  open_ = true;
  return true;
}

bool TLocalJournal::OpenForWriting() {
  if (open_) return true;
  MakePrivateFolder(QFileInfo(path_).absolutePath());
  KeepPrivate();
  if (!Open(false, false)) return false;
  QSqlQuery query(Database());
  // WAL lets readers and one writer go at once; NORMAL syncs at checkpoints,
  // so a record costs no disk flush of its own. The writer appends, and a
  // small page cache holds what an insert touches: SQLite's own keeps every
  // page written, up to 2 MB, so a station's memory would grow by a record's
  // size with every device for its first two thousand.
  if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
      !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) ||
      !query.exec(QStringLiteral("PRAGMA cache_size=-256")))
    return Fail(QStringLiteral("cannot write"), query.lastError());
  return PrepareSchema();
}

bool TLocalJournal::OpenForReading() {
  if (open_) return true;
  if (!Exists()) return true;
  KeepPrivate();
  if (!QFileInfo(path_).isReadable())
    return Fail(QStringLiteral("cannot read"), QStringLiteral("permission denied"));
  QString why;
  // A journal on a read-only disk or in a folder of someone else's: WAL
  // reading needs side files there, so it is read as a file nobody changes.
  for (const bool immutable : {false, true}) {
    if (!Open(true, immutable)) return false;
    {
      QSqlQuery query(Database());
      if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) return true;
      why = SqlErrorText(query.lastError());
    }
    Close();
  }
  return Fail(QStringLiteral("cannot read"), why);
}

// Under an immediate transaction, so that two programs opening a new or an
// old file at once create or migrate it once.
bool TLocalJournal::PrepareSchema() {
  QSqlQuery query(Database());
  const auto failed = [&] {
    const QSqlError error = query.lastError();
    QSqlQuery(Database()).exec(QStringLiteral("ROLLBACK"));
    return Fail(QStringLiteral("cannot write"), error);
  };
  if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) return failed();
  if (!query.exec(
          QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
    return failed();
  if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) return failed();
  int version = query.next() ? query.value(0).toInt() : 0;
  if (version == 0) {
    if (!query.exec(RecordTableSql(SqlDialect(), SqlDialect().runs)) ||
        !query.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (1)")))
      return failed();
    version = 1;
  }
  if (version > LocalSchemaVersion) {
    QSqlQuery(Database()).exec(QStringLiteral("ROLLBACK"));
    return Fail(QStringLiteral("cannot write"),
                QStringLiteral("written by a newer Vardel (schema version %1)").arg(version));
  }
  QStringList columns;
  if (version < LocalSchemaVersion) {
    if (!query.exec(QStringLiteral("SELECT name FROM pragma_table_info('runs')"))) return failed();
    while (query.next()) columns << query.value(0).toString();
  }
  for (; version < LocalSchemaVersion; ++version) {
    for (const QString& step : Migrations[version - 1]) {
      const QString column = AddedColumn(step);
      if (!column.isEmpty() && columns.contains(column)) continue;
      if (!query.exec(step)) return failed();
    }
    query.prepare(QStringLiteral("UPDATE schema_version SET version = ?"));
    query.addBindValue(version + 1);
    if (!query.exec()) return failed();
  }
  if (!query.exec(QStringLiteral("COMMIT"))) return failed();
  return true;
}

void TLocalJournal::SetLockWait(std::function<int()> remainingMs) {
  lockWait_ = std::move(remainingMs);
}

void TLocalJournal::SetBusyTimeout(int ms) {
  if (ms == busyTimeoutMs_) return;
  busyTimeoutMs_ = ms;
  if (open_) QSqlQuery(Database()).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

// With a lock wait, SQLite's own wait is cut into slices, so that the owner
// can end it: a program's end must not sit out the whole busy time-out of a
// file another program keeps locked.
bool TLocalJournal::Insert(const std::vector<TRunRecord>& records, bool toSend) {
  if (!lockWait_) return TryInsert(records, toSend);
  bool written = false;
  for (;;) {
    SetBusyTimeout(std::clamp(lockWait_(), 0, LockWaitSliceMs));
    written = TryInsert(records, toSend);
    if (written || !locked_ || lockWait_() <= 0) break;
  }
  // The connection's other statements wait as before.
  SetBusyTimeout(DefaultBusyTimeoutMs);
  return written;
}

// Each record is linked to the last one of its station (and login) under
// the same write lock that inserts it, taken at the transaction's start, so
// that two programs writing at once never give two records the same place.
bool TLocalJournal::TryInsert(const std::vector<TRunRecord>& records, bool toSend) {
  if (!OpenForWriting()) return false;
  QSqlDatabase db = Database();
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
    return Fail(QStringLiteral("cannot write"), query.lastError());
  const auto failed = [&](const QSqlError& error) {
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return Fail(QStringLiteral("cannot write"), error);
  };
  QSqlQuery last(db);
  last.prepare(
      QStringLiteral("SELECT chain_seq, chain_digest FROM runs WHERE station = ? AND "
                     "coalesce(\"user\", '') = ? AND chain_seq IS NOT NULL "
                     "ORDER BY chain_seq DESC LIMIT 1"));
  std::map<std::pair<QString, QString>, TChainHead> heads;
  query.prepare(
      QStringLiteral("INSERT OR IGNORE INTO runs (%1, pending_send, %3) VALUES (%2, ?, ?, ?, ?)")
          .arg(RecordInsertColumns(), RecordInsertMarks(SqlDialect()), ChainSelectList()));
  for (const TRunRecord& given : records) {
    const std::pair<QString, QString> chain{given.station,
                                            given.user.isNull() ? QStringLiteral("") : given.user};
    auto head = heads.find(chain);
    if (head == heads.end()) {
      TChainHead found;
      last.addBindValue(chain.first);
      last.addBindValue(chain.second);
      if (!last.exec()) return failed(last.lastError());
      if (last.next()) {
        found.seq = last.value(0).toLongLong();
        found.digest = last.value(1).toString();
      }
      last.finish();
      head = heads.emplace(chain, found).first;
    }
    TRunRecord record = given;
    TChainHead next = head->second;
    LinkRecord(record, next);
    for (int f = 0; f < RecordFieldCount; ++f) query.addBindValue(FieldValue(record, f));
    query.addBindValue(toSend ? 1 : 0);
    query.addBindValue(*record.chainSeq);
    query.addBindValue(record.chainPrev);
    query.addBindValue(record.chainDigest);
    if (!query.exec()) return failed(query.lastError());
    // A record already there keeps its place: the chain goes on from the
    // last one written.
    if (query.numRowsAffected() > 0) head->second = next;
  }
  query.finish();
  if (!query.exec(QStringLiteral("COMMIT"))) return failed(query.lastError());
  return true;
}

QString TLocalJournal::ReadFailure(const QString& why) const {
  return QStringLiteral("cannot read %1: %2").arg(path_, why);
}

bool TLocalJournal::FailRead(const QString& why) {
  return Fail(QStringLiteral("cannot read"), why);
}

std::optional<bool> TLocalJournal::HasTable(const QString&, QString*) { return true; }

bool TLocalJournal::WithStatementLimit(int, const std::function<bool(QString* why)>& statements,
                                       QString* why) {
  return statements(why);
}

std::optional<std::vector<TRunRecord>> TLocalJournal::Unsent(int limit) {
  if (!OpenForWriting()) return std::nullopt;
  QSqlQuery query(Database());
  query.setForwardOnly(true);
  query.prepare(
      QStringLiteral("SELECT %1, %2 FROM runs WHERE pending_send = 1 ORDER BY started LIMIT ?")
          .arg(RecordSelectList(SqlDialect()), ChainSelectList()));
  query.addBindValue(limit);
  if (!query.exec()) {
    Fail(QStringLiteral("cannot read"), SqlErrorText(query.lastError()));
    return std::nullopt;
  }
  std::vector<TRunRecord> records;
  while (query.next()) {
    records.push_back(RecordFromQuery(query));
    ReadChainColumns(query, RecordFieldCount, records.back());
  }
  return records;
}

std::optional<int> TLocalJournal::UnsentCount() {
  if (!OpenForWriting()) return std::nullopt;
  QSqlQuery query(Database());
  if (!query.exec(QStringLiteral("SELECT count(*) FROM runs WHERE pending_send = 1")) ||
      !query.next()) {
    Fail(QStringLiteral("cannot read"), SqlErrorText(query.lastError()));
    return std::nullopt;
  }
  return query.value(0).toInt();
}

bool TLocalJournal::MarkSent(const QStringList& ids) {
  if (!OpenForWriting()) return false;
  QSqlDatabase db = Database();
  if (!db.transaction()) return Fail(QStringLiteral("cannot write"), SqlErrorText(db.lastError()));
  QSqlQuery query(db);
  query.prepare(QStringLiteral("UPDATE runs SET pending_send = 0 WHERE id = ?"));
  for (const QString& id : ids) {
    query.addBindValue(id);
    if (!query.exec()) {
      const QString why = SqlErrorText(query.lastError());
      db.rollback();
      return Fail(QStringLiteral("cannot write"), why);
    }
  }
  if (!db.commit()) return Fail(QStringLiteral("cannot write"), SqlErrorText(db.lastError()));
  return true;
}
