#include "journal/shared_journal.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <iterator>

#include "journal/local_journal.h"
#include "journal/record_chain.h"
#include "journal/released_images.h"
#include "journal/run_counts.h"
#include "journal/shared_months.h"
#include "journal/sql_connections.h"

namespace {

// One version's change: its statements in order, or a step of its own for
// one that moves rows and says how far it got.
using TMigrationStep = bool (*)(TSqlSteps& sql, const TSharedProgress& progress);
struct TMigration {
  TMigration(std::initializer_list<QString> sql) : statements(sql) {}
  explicit TMigration(TMigrationStep own) : step(own) {}
  QStringList statements;
  TMigrationStep step = nullptr;
};

// From each version to the next, in order: index 0 makes version 1 in an
// empty database.
const TMigration Migrations[SharedSchemaVersion] = {
    {RecordTableSql(TSharedJournal::SqlDialect(), TSharedJournal::SqlDialect().runs),
     QStringLiteral("CREATE INDEX vardel_runs_started ON vardel_runs (started)")},
    // --target lists one device's runs.
    {QStringLiteral("CREATE INDEX vardel_runs_target ON vardel_runs (target, started)")},
    // The summaries: a span of time read from the index alone, and one
    // station's records.
    {QStringLiteral("CREATE INDEX IF NOT EXISTS vardel_runs_summary ON vardel_runs (started) "
                    "INCLUDE (station, outcome, attempt, code, ended, target, image_sha256)"),
     QStringLiteral(
         "CREATE INDEX IF NOT EXISTS vardel_runs_station ON vardel_runs (station, started)")},
    // The images released for the line, and the line's rules.
    {QString::fromLatin1(CreateSharedReleasedImages),
     QString::fromLatin1(CreateSharedReleasedIndex), QString::fromLatin1(CreateSharedRules)},
    // Each station's chain of records (record_chain.h), as the stations send
    // it; older records have no link.
    {QStringLiteral("ALTER TABLE vardel_runs ADD COLUMN IF NOT EXISTS chain_seq bigint, "
                    "ADD COLUMN IF NOT EXISTS chain_prev text, "
                    "ADD COLUMN IF NOT EXISTS chain_digest text"),
     QStringLiteral("CREATE INDEX IF NOT EXISTS vardel_runs_chain ON vardel_runs "
                    "(station, \"user\", chain_seq)")},
    // Signed releases and withdrawals (release_keys.h).
    {QStringLiteral("ALTER TABLE vardel_released_images ADD COLUMN IF NOT EXISTS statement text"),
     QStringLiteral("ALTER TABLE vardel_released_images ADD COLUMN IF NOT EXISTS signature text"),
     QString::fromLatin1(CreateSharedReleaseWithdrawals)},
    // The unit each run was for, who ran it, its work order and whether the
    // device started (run_record.h); a unit's history and an order's units
    // are read by these indexes.
    {QStringLiteral("ALTER TABLE vardel_runs ADD COLUMN IF NOT EXISTS unit_serial text, "
                    "ADD COLUMN IF NOT EXISTS \"operator\" text, "
                    "ADD COLUMN IF NOT EXISTS work_order text, "
                    "ADD COLUMN IF NOT EXISTS confirmation text"),
     QStringLiteral("CREATE INDEX IF NOT EXISTS vardel_runs_unit ON vardel_runs "
                    "(unit_serial, started) WHERE unit_serial IS NOT NULL"),
     QStringLiteral("CREATE INDEX IF NOT EXISTS vardel_runs_order ON vardel_runs "
                    "(work_order, started) WHERE work_order IS NOT NULL")},
    // The runs laid out by month (shared_months.h), the rows of an older
    // journal moved in place.
    TMigration(&PartitionRuns),
    // The counts the summaries read (run_counts.h), kept by the database as
    // rows arrive, then filled once from the rows already there. The trigger
    // comes first: it locks out inserts until this commits, so that every row
    // is counted by the fill or by the trigger, never by both. The fill reads
    // every row, which takes longer than a station's statement may.
    {QStringLiteral("SET LOCAL statement_timeout = 0"), QString::fromLatin1(CreateRunCounts),
     QString::fromLatin1(CreateRunTimes), QString::fromLatin1(CreateRunBucket),
     QString::fromLatin1(CreateRunBucketMs), QString::fromLatin1(CreateCountRuns),
     QString::fromLatin1(CreateCountTrigger), QString::fromLatin1(FillRunTimes),
     QString::fromLatin1(FillRunCounts)},
};

}  // namespace

const TStoreDialect& TSharedJournal::SqlDialect() {
  static const TStoreDialect dialect{
      QStringLiteral("vardel_runs"),
      QStringLiteral("vardel_released_images"),
      QStringLiteral("vardel_rules"),
      QStringLiteral("CAST(? AS timestamptz)"),
      QStringLiteral("CAST(? AS uuid)"),
      QStringLiteral("strpos"),
      QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"),
      QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24\":00\"')"),
      QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD')"),
      QStringLiteral("CAST(round(extract(epoch FROM %1 - %2) * 1000) AS bigint)"),
      QStringLiteral("CAST(%1 AS text)"),
      // The database's collation may order texts otherwise.
      QStringLiteral("%1 COLLATE \"C\""),
      false,
      true,
      QStringLiteral("vardel_release_withdrawals"),
  };
  return dialect;
}

QString TSharedJournal::ReadFailure(const QString& why) const {
  return QStringLiteral("the shared journal %1: %2").arg(url_.Text(), why);
}

// The table's name is ours, never a value from outside.
std::optional<bool> TSharedJournal::HasTable(const QString& table, QString* why) {
  QSqlQuery query(Database());
  if (!query.exec(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(table)) ||
      !query.next()) {
    *why = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  return query.value(0).toBool();
}

bool TSharedJournal::WithStatementLimit(int seconds,
                                        const std::function<bool(QString* why)>& statements,
                                        QString* why) {
  QSqlDatabase db = Database();
  if (!db.transaction()) {
    *why = SqlErrorText(db.lastError());
    return false;
  }
  bool done = false;
  {
    QSqlQuery limit(db);
    if (!limit.exec(QStringLiteral("SET LOCAL statement_timeout = %1").arg(seconds * 1000)))
      *why = SqlErrorText(limit.lastError());
    else
      done = statements(why);
  }
  // Only read: the transaction ends either way.
  db.rollback();
  return done;
}

QSqlDatabase TSharedJournal::Database() const { return SqlConnections::Get(connection_); }

TSharedJournal::TSharedJournal(const TJournalUrl& url)
    : url_(url), connection_(NewConnectionName(QStringLiteral("shared"))) {}

TSharedJournal::~TSharedJournal() {
  Close();
  SqlConnections::Remove(connection_);
}

// The connection is only closed here: queries of the caller may still hold
// it. It is removed when the object goes, or before it is opened again.
void TSharedJournal::Close() {
  if (SqlConnections::Has(connection_)) SqlConnections::Get(connection_).close();
  open_ = false;
  countsReadable_.reset();
}

bool TSharedJournal::HasCounts() {
  if (!open_ || version_ < CountedSharedSchema) return false;
  if (!countsReadable_) {
    QSqlQuery query(SqlConnections::Get(connection_));
    countsReadable_ =
        query.exec(QStringLiteral(
            "SELECT coalesce(has_table_privilege(to_regclass('vardel_run_counts'), 'SELECT') "
            "AND has_table_privilege(to_regclass('vardel_run_times'), 'SELECT'), false)")) &&
        query.next() && query.value(0).toBool();
  }
  return *countsReadable_;
}

bool TSharedJournal::Fail(const QString& why) {
  error_ = ReadFailure(why);
  Close();
  return false;
}

bool TSharedJournal::Connect() {
  if (open_) return true;
  reached_ = false;
  QString why;
  if (SqlConnections::Has(connection_)) SqlConnections::Remove(connection_);
  {
    QSqlDatabase db = SqlConnections::Add(QStringLiteral("QPSQL"), connection_);
    db.setHostName(url_.host);
    db.setPort(url_.port);
    if (!url_.user.isEmpty()) db.setUserName(url_.user);
    if (!url_.dbname.isEmpty()) db.setDatabaseName(url_.dbname);
    // No password: libpq takes it from ~/.pgpass or the service file. The
    // time-outs are the session's from its first statement on.
    QString options = QStringLiteral(
                          "connect_timeout=%1;application_name=vardel;"
                          "options='-c statement_timeout=%2 -c lock_timeout=%3'")
                          .arg(SharedConnectTimeoutS)
                          .arg(SharedSendTimeoutS * 1000)
                          .arg(SharedLockTimeoutMs);
    if (!url_.sslmode.isEmpty()) options += QStringLiteral(";sslmode=") + url_.sslmode;
    db.setConnectOptions(options);
    if (!db.isValid())
      why = QStringLiteral("Qt has no PostgreSQL driver (QPSQL)");
    else if (!db.open())
      why = SqlErrorText(db.lastError());
  }
  if (!why.isEmpty()) return Fail(why);
  open_ = reached_ = true;
  return true;
}

// Connect() sets open_ before the schema is checked; a failed check clears it again, so between
// calls open_ means connected and checked.
bool TSharedJournal::Open() { return open_ || (Connect() && CheckSchema()); }

std::optional<int> TSharedJournal::Init(const TSharedProgress& progress, int version) {
  if (!Connect() || !Migrate(progress, version, true)) return std::nullopt;
  return version_;
}

// Reads only: a station needs no right but SELECT and INSERT.
bool TSharedJournal::CheckSchema() {
  QString why;
  bool missing = false;
  {
    QSqlQuery query(SqlConnections::Get(connection_));
    if (!query.exec(
            QStringLiteral("SELECT to_regclass('vardel_schema_version') IS NOT NULL, "
                           "coalesce(has_schema_privilege(current_schema(), 'CREATE'), false), "
                           "EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = "
                           "to_regclass('vardel_runs') AND attname = 'unit_serial' AND NOT "
                           "attisdropped)")) ||
        !query.next()) {
      why = SqlErrorText(query.lastError());
    } else {
      const bool mayCreate = query.value(1).toBool();
      missing = !query.value(0).toBool();
      unitColumns_ = query.value(2).toBool();
      int version = 0;
      if (!missing) {
        if (!query.exec(QStringLiteral("SELECT max(version) FROM vardel_schema_version")) ||
            !query.next())
          why = SqlErrorText(query.lastError());
        else
          version = query.value(0).toInt();
        missing = why.isEmpty() && version == 0;
        version_ = version;
      }
      if (!why.isEmpty()) {
      } else if (missing && !mayCreate) {
        why = QStringLiteral(
            "the database has no journal tables yet; make them with vardel-cli journal --init as a "
            "role "
            "that may create tables");
      } else if (version > SharedSchemaVersion) {
        why = QStringLiteral("written by a newer Vardel (schema version %1)").arg(version);
      } else if (!missing && version < OldestWritableSharedSchema) {
        why =
            QStringLiteral(
                "schema version %1 is too old: bring it up to date with vardel-cli journal --init")
                .arg(version);
      }
    }
  }
  if (!why.isEmpty()) return Fail(why);
  return !missing || Migrate({}, SharedSchemaVersion, false);
}

bool TSharedJournal::CheckStationRights() {
  if (!Open()) return false;
  // A table the schema does not have yet asks for no right.
  const struct {
    const char* table;
    const char* right;
  } needed[] = {{"vardel_runs", "INSERT"},
                {"vardel_runs", "SELECT"},
                {"vardel_schema_version", "SELECT"},
                {"vardel_rules", "SELECT"},
                {"vardel_released_images", "SELECT"}};
  QStringList tests;
  for (const auto& n : needed)
    tests << QStringLiteral("coalesce(has_table_privilege(to_regclass('%1'), '%2'), true)")
                 .arg(QLatin1String(n.table), QLatin1String(n.right));
  QString why;
  {
    QSqlQuery query(SqlConnections::Get(connection_));
    if (!query.exec(QStringLiteral("SELECT current_user, ") + tests.join(QStringLiteral(", "))) ||
        !query.next()) {
      why = SqlErrorText(query.lastError());
    } else {
      QStringList lacking;
      for (int i = 0; i < int(std::size(needed)); ++i)
        if (!query.value(i + 1).toBool())
          lacking << QStringLiteral("%1 on %2")
                         .arg(QLatin1String(needed[i].right), QLatin1String(needed[i].table));
      if (!lacking.isEmpty())
        why = QStringLiteral("the role %1 lacks %2, which a station needs")
                  .arg(query.value(0).toString(), lacking.join(QStringLiteral(", ")));
    }
  }
  return why.isEmpty() || Fail(why);
}

// Under a lock of the database's own (bounded by lock_timeout like every
// other), so that two stations that meet an empty database at once make the
// schema once.
bool TSharedJournal::Migrate(const TSharedProgress& progress, int target, bool keepMonths) {
  QString why;
  {
    QSqlDatabase db = SqlConnections::Get(connection_);
    QSqlQuery query(db);
    const auto run = [&](const QString& sql) {
      if (query.exec(sql)) return true;
      why = SqlErrorText(query.lastError());
      return false;
    };
    if (!db.transaction()) {
      why = SqlErrorText(db.lastError());
      // The server's notices ("already exists, skipping") are no news to a user.
    } else if (run(QStringLiteral("SET LOCAL client_min_messages TO warning")) &&
               run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SharedJournalLock)) &&
               run(QStringLiteral("CREATE TABLE IF NOT EXISTS vardel_schema_version (version "
                                  "integer NOT NULL)")) &&
               run(QStringLiteral(
                   "SELECT count(*), coalesce(max(version), 0) FROM vardel_schema_version")) &&
               query.next()) {
      const bool hasRow = query.value(0).toInt() > 0;
      int version = query.value(1).toInt();
      if (version > SharedSchemaVersion)
        why = QStringLiteral("written by a newer Vardel (schema version %1)").arg(version);
      TSqlSteps steps(db, &why);
      for (; why.isEmpty() && version < target; ++version) {
        for (const QString& step : Migrations[version].statements)
          if (!run(step)) break;
        if (why.isEmpty() && Migrations[version].step) Migrations[version].step(steps, progress);
      }
      // The months ahead, and a month for what went to the DEFAULT partition
      // meanwhile: each --init goes on from where the last one left off. A
      // station that made the schema has them from the migration, and one
      // that met a schema made meanwhile leaves the layout alone.
      if (why.isEmpty() && keepMonths && version >= PartitionedSharedSchema)
        MakeMonthsAhead(steps, QDateTime::currentDateTimeUtc().date());
      if (why.isEmpty()) {
        QSqlQuery mark(db);
        mark.prepare(
            hasRow ? QStringLiteral("UPDATE vardel_schema_version SET version = ?")
                   : QStringLiteral("INSERT INTO vardel_schema_version (version) VALUES (?)"));
        mark.addBindValue(version);
        if (!mark.exec()) why = SqlErrorText(mark.lastError());
      }
      if (why.isEmpty()) {
        version_ = version;
        unitColumns_ = unitColumns_ || version >= UnitFieldsSharedSchema;
      }
      if (why.isEmpty() && !db.commit()) why = SqlErrorText(db.lastError());
    }
    if (!why.isEmpty()) db.rollback();
  }
  return why.isEmpty() || Fail(why);
}

// Each statement ends before a failure closes the connection: a statement
// left over would be freed on a closed connection, which Qt reports on
// stderr ("Unable to free statement").
//
// One INSERT for up to InsertRows records: the counts' trigger then upserts
// each key once for all of them, in the keys' order (run_counts.h).
bool TSharedJournal::Insert(const std::vector<TRunRecord>& records) {
  // Far below PostgreSQL's 65 535 bound values a statement.
  constexpr size_t InsertRows = 1000;
  if (!Open()) return false;
  // A record that names its unit waits in the local journal rather than
  // reach a server that would drop those fields (and so break its chain).
  if (!HasUnitFields())
    for (const TRunRecord& record : records)
      for (int f = FirstUnitField; f < RecordFieldCount; ++f)
        if (FieldValue(record, f).isValid())
          return Fail(QStringLiteral("schema version %1 has no columns for a unit's serial, "
                                     "operator, order and confirmation: bring it up to date "
                                     "with vardel-cli journal --init")
                          .arg(version_));
  QString why;
  {
    QSqlDatabase db = SqlConnections::Get(connection_);
    if (!db.transaction()) return Fail(SqlErrorText(db.lastError()));
    {
      QSqlQuery query(db);
      // A schema older than the chain takes the records without their links.
      // and one older than the unit's fields without those. The conflict is
      // the primary key's, whichever it is: the id alone on an older schema,
      // the id and the start on runs laid out by month (a record sent again
      // has both the same).
      const bool chained = HasChain();
      const bool withUnit = HasUnitFields();
      const std::vector<int> fields = RecordInsertFields(withUnit);
      const QString marks =
          QStringLiteral("(%1%2)").arg(RecordInsertMarks(SqlDialect(), withUnit),
                                       chained ? QStringLiteral(", ?, ?, ?") : QString());
      size_t prepared = 0;
      for (size_t from = 0; why.isEmpty() && from < records.size(); from += InsertRows) {
        const size_t rows = std::min(InsertRows, records.size() - from);
        if (rows != prepared &&
            !query.prepare(QStringLiteral("INSERT INTO vardel_runs (%1%2) VALUES %3 "
                                          "ON CONFLICT DO NOTHING")
                               .arg(RecordInsertColumns(withUnit),
                                    chained ? QStringLiteral(", ") + ChainSelectList() : QString(),
                                    QStringList(int(rows), marks).join(QStringLiteral(", "))))) {
          why = SqlErrorText(query.lastError());
          break;
        }
        prepared = rows;
        for (size_t i = from; i < from + rows; ++i) {
          const TRunRecord& record = records[i];
          for (int f : fields) query.addBindValue(FieldValue(record, f));
          if (chained) {
            query.addBindValue(record.chainSeq ? QVariant(qint64(*record.chainSeq)) : QVariant());
            query.addBindValue(record.chainPrev.isNull() ? QVariant() : QVariant(record.chainPrev));
            query.addBindValue(record.chainDigest.isNull() ? QVariant()
                                                           : QVariant(record.chainDigest));
          }
        }
        if (!query.exec()) why = SqlErrorText(query.lastError());
      }
      // Before the statement is freed: freeing it is a statement of its own,
      // which a failed transaction would refuse.
      if (!why.isEmpty()) db.rollback();
    }
    if (why.isEmpty() && !db.commit()) why = SqlErrorText(db.lastError());
  }
  return why.isEmpty() || Fail(why);
}

std::optional<int> SendWaitingRecords(TLocalJournal& local, const TJournalUrl& url,
                                      QString* error) {
  constexpr int Batch = 500;
  std::optional<TSharedJournal> shared;
  int sent = 0;
  for (;;) {
    const auto waiting = local.Unsent(Batch);
    if (!waiting) {
      *error = local.Error();
      return std::nullopt;
    }
    if (waiting->empty()) return sent;
    if (!shared) shared.emplace(url);
    if (!shared->Insert(*waiting)) {
      *error = shared->Error();
      return std::nullopt;
    }
    QStringList ids;
    for (const TRunRecord& record : *waiting) ids << record.id;
    // Should this fail, the records go again next time, and the server keeps
    // the copy it has.
    if (!local.MarkSent(ids)) {
      *error = local.Error();
      return std::nullopt;
    }
    sent += int(waiting->size());
  }
}
