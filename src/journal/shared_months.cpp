#include "journal/shared_months.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <set>

#include "journal/journal_store.h"

namespace {

const QString Runs = QStringLiteral("vardel_runs");
const QString DefaultPartition = QStringLiteral("vardel_runs_default");
// The old table while its rows move; gone when the step ends.
const QString Unpartitioned = QStringLiteral("vardel_runs_unpartitioned");

// A month of the records in their text form: "2026-07".
QString MonthText(const QDate& month) { return month.toString(QStringLiteral("yyyy-MM")); }

std::optional<QDate> MonthFromText(const QString& text) {
  const QDate day = QDate::fromString(text + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid()) return std::nullopt;
  return day;
}

// The months of the rows of `table` (ours, never a value from outside), in
// order; those before `before` only when it is valid.
std::optional<std::vector<QDate>> RowMonths(TSqlSteps& sql, const QString& table,
                                            const QDate& before) {
  QString statement =
      QStringLiteral("SELECT DISTINCT to_char(started AT TIME ZONE 'UTC', 'YYYY-MM') FROM %1")
          .arg(table);
  QVariantList values;
  if (before.isValid()) {
    statement += QStringLiteral(" WHERE started < CAST(? AS timestamptz)");
    values << MonthStart(before);
  }
  const auto texts = sql.Column(statement + QStringLiteral(" ORDER BY 1"), values);
  if (!texts) return std::nullopt;
  std::vector<QDate> months;
  for (const QString& text : *texts) {
    const auto month = MonthFromText(text);
    if (!month) {
      *sql.Why() =
          QStringLiteral("a record of %1 has a start the months cannot hold: %2").arg(table, text);
      return std::nullopt;
    }
    months.push_back(*month);
  }
  return months;
}

// A moved record is no new one: whatever counts records on their way in
// leaves it alone until the transaction ends.
bool NoCounting(TSqlSteps& sql) {
  return sql.Run(QStringLiteral("SET LOCAL vardel.no_count = 'on'"));
}

}  // namespace

QDate MonthOf(const QDate& day) { return QDate(day.year(), day.month(), 1); }

QString MonthPartitionName(const QDate& month) {
  return QStringLiteral("vardel_runs_%1_%2")
      .arg(month.year(), 4, 10, QLatin1Char('0'))
      .arg(month.month(), 2, 10, QLatin1Char('0'));
}

std::optional<QDate> MonthOfPartitionName(const QString& name) {
  static const QRegularExpression form(QStringLiteral("^vardel_runs_(\\d{4})_(\\d{2})$"));
  const QRegularExpressionMatch match = form.match(name);
  if (!match.hasMatch()) return std::nullopt;
  const QDate month(match.captured(1).toInt(), match.captured(2).toInt(), 1);
  if (!month.isValid()) return std::nullopt;
  return month;
}

QString MonthStart(const QDate& month) {
  return MonthOf(month).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00+00");
}

// A statement without values goes as it is: the server prepares no SET,
// LOCK or DDL.
bool TSqlSteps::Run(const QString& sql, const QVariantList& values, qint64* affected) {
  QSqlQuery query(db_);
  bool done = false;
  if (values.isEmpty()) {
    done = query.exec(sql);
  } else if (query.prepare(sql)) {
    for (const QVariant& value : values) query.addBindValue(value);
    done = query.exec();
  }
  if (!done) {
    *why_ = SqlErrorText(query.lastError());
    return false;
  }
  if (affected) *affected = query.numRowsAffected();
  return true;
}

std::optional<QStringList> TSqlSteps::Column(const QString& sql, const QVariantList& values) {
  QSqlQuery query(db_);
  query.setForwardOnly(true);
  bool done = false;
  if (values.isEmpty()) {
    done = query.exec(sql);
  } else if (query.prepare(sql)) {
    for (const QVariant& value : values) query.addBindValue(value);
    done = query.exec();
  }
  if (!done) {
    *why_ = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  QStringList column;
  while (query.next()) column << query.value(0).toString();
  if (query.lastError().isValid()) {
    *why_ = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  return column;
}

std::optional<qint64> TSqlSteps::Number(const QString& sql, const QVariantList& values) {
  const auto column = Column(sql, values);
  if (!column) return std::nullopt;
  return column->isEmpty() ? 0 : column->first().toLongLong();
}

std::optional<bool> RunsArePartitioned(TSqlSteps& sql) {
  const auto kind = sql.Column(
      QStringLiteral("SELECT relkind FROM pg_class WHERE oid = to_regclass('vardel_runs')"));
  if (!kind) return std::nullopt;
  return !kind->isEmpty() && kind->first() == QStringLiteral("p");
}

bool PartitionRuns(TSqlSteps& sql, const TSharedProgress& progress) {
  // Where an archive left each station's chain (shared_archive.h).
  if (!sql.Run(QStringLiteral(
          "CREATE TABLE IF NOT EXISTS vardel_archived_chains (station text NOT NULL, \"user\" "
          "text NOT NULL, chain_seq bigint NOT NULL, chain_digest text NOT NULL, archived_before "
          "timestamptz NOT NULL, archive_file text NOT NULL)")))
    return false;
  const auto partitioned = RunsArePartitioned(sql);
  if (!partitioned) return false;
  if (*partitioned) return true;
  // An administrator's step, told how far it got: the rows of a plant's
  // years take longer than a station's statement may. The rename waits for
  // the stations' inserts under way a little longer than theirs would; a
  // station that meets it waits its own second and keeps its records for the
  // next send.
  if (!sql.Run(QStringLiteral("SET LOCAL statement_timeout = 0")) ||
      !sql.Run(QStringLiteral("SET LOCAL lock_timeout = '10s'")) || !NoCounting(sql))
    return false;
  // What the table has besides its columns, read before it is renamed, so
  // that each statement names vardel_runs: its indexes but the primary key's,
  // its triggers but the server's own, the rights granted on it and its owner.
  const auto indexes = sql.Column(QStringLiteral(
      "SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i WHERE i.indrelid = "
      "'vardel_runs'::regclass AND NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid = "
      "i.indexrelid) ORDER BY i.indexrelid"));
  const auto triggers = indexes
                            ? sql.Column(QStringLiteral(
                                  "SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid "
                                  "= 'vardel_runs'::regclass AND NOT tgisinternal ORDER BY oid"))
                            : std::nullopt;
  const auto grants =
      triggers ? sql.Column(QStringLiteral(
                     "SELECT format('GRANT %s ON vardel_runs TO %s%s', a.privilege_type, "
                     "CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE "
                     "quote_ident(pg_get_userbyid(a.grantee)) END, "
                     "CASE WHEN a.is_grantable THEN ' WITH GRANT OPTION' ELSE '' END) "
                     "FROM pg_class c, aclexplode(c.relacl) a "
                     "WHERE c.oid = 'vardel_runs'::regclass AND a.grantee <> c.relowner "
                     "ORDER BY a.grantee, a.privilege_type"))
               : std::nullopt;
  const auto owner =
      grants ? sql.Column(QStringLiteral("SELECT format('ALTER TABLE vardel_runs OWNER TO %I', "
                                         "pg_get_userbyid(relowner)) FROM pg_class WHERE oid = "
                                         "'vardel_runs'::regclass AND relowner <> (SELECT oid FROM "
                                         "pg_roles WHERE rolname = current_user)"))
             : std::nullopt;
  const auto total =
      owner ? sql.Number(QStringLiteral("SELECT count(*) FROM vardel_runs")) : std::nullopt;
  if (!total) return false;
  const auto months = RowMonths(sql, Runs, {});
  if (!months) return false;
  if (!sql.Run(QStringLiteral("ALTER TABLE vardel_runs RENAME TO %1").arg(Unpartitioned)) ||
      !sql.Run(QStringLiteral("CREATE TABLE vardel_runs (LIKE %1 INCLUDING DEFAULTS INCLUDING "
                              "CONSTRAINTS INCLUDING GENERATED INCLUDING STORAGE INCLUDING "
                              "COMMENTS) PARTITION BY RANGE (started)")
                   .arg(Unpartitioned)) ||
      !sql.Run(
          QStringLiteral("CREATE TABLE %1 PARTITION OF vardel_runs DEFAULT").arg(DefaultPartition)))
    return false;
  for (const QDate& month : *months)
    if (!EnsureMonthPartition(sql, month)) return false;
  for (int ahead = 0; ahead <= SharedMonthsAhead; ++ahead)
    if (!EnsureMonthPartition(sql,
                              MonthOf(QDateTime::currentDateTimeUtc().date()).addMonths(ahead)))
      return false;
  // A month at a time, so that the one who waits sees it go on; the old
  // table's index on the start finds each month's rows.
  qint64 moved = 0;
  for (const QDate& month : *months) {
    qint64 rows = 0;
    if (!sql.Run(QStringLiteral("INSERT INTO vardel_runs SELECT * FROM %1 WHERE started >= "
                                "CAST(? AS timestamptz) AND started < CAST(? AS timestamptz)")
                     .arg(Unpartitioned),
                 {MonthStart(month), MonthStart(month.addMonths(1))}, &rows))
      return false;
    moved += rows;
    if (progress)
      progress(QStringLiteral("moved %1 of %2 records (%3)")
                   .arg(moved)
                   .arg(*total)
                   .arg(MonthText(month)));
  }
  const auto arrived = sql.Number(QStringLiteral("SELECT count(*) FROM vardel_runs"));
  if (!arrived) return false;
  if (*arrived != *total) {
    *sql.Why() = QStringLiteral("%1 of %2 records reached the months; nothing changed")
                     .arg(*arrived)
                     .arg(*total);
    return false;
  }
  // The old table goes first: its indexes' names are the new table's.
  if (!sql.Run(QStringLiteral("DROP TABLE %1").arg(Unpartitioned)) ||
      !sql.Run(QStringLiteral("ALTER TABLE vardel_runs ADD PRIMARY KEY (id, started)")))
    return false;
  for (const QStringList* statements : {&*indexes, &*triggers, &*grants, &*owner})
    for (const QString& statement : *statements)
      if (!sql.Run(statement)) return false;
  // The months were written at once: the planner is told what they hold now
  // rather than when the server next looks.
  return sql.Run(QStringLiteral("ANALYZE vardel_runs")) &&
         sql.Run(QStringLiteral("SET LOCAL vardel.no_count = 'off'"));
}

bool EnsureMonthPartition(TSqlSteps& sql, const QDate& month) {
  const QString name = MonthPartitionName(month);
  const auto there = sql.Number(QStringLiteral("SELECT count(*) FROM pg_class WHERE oid = "
                                               "to_regclass(?)"),
                                {name});
  if (!there) return false;
  if (*there > 0) return true;
  const QVariantList bounds{MonthStart(month), MonthStart(month.addMonths(1))};
  const QString range = QStringLiteral("FOR VALUES FROM ('%1') TO ('%2')")
                            .arg(bounds[0].toString(), bounds[1].toString());
  const auto waiting =
      sql.Number(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE started >= CAST(? AS "
                                "timestamptz) AND started < CAST(? AS timestamptz) LIMIT 1) AS one")
                     .arg(DefaultPartition),
                 bounds);
  if (!waiting) return false;
  if (*waiting == 0)
    return sql.Run(QStringLiteral("CREATE TABLE %1 PARTITION OF vardel_runs %2").arg(name, range));
  // The DEFAULT partition holds records of the month: they move into a table
  // of their own, which then becomes the month's partition (the server
  // refuses a partition whose records the DEFAULT one still holds). A
  // station's insert waits meanwhile: one routed to the DEFAULT partition
  // before the month is there would be refused after.
  return NoCounting(sql) &&
         sql.Run(QStringLiteral("LOCK TABLE vardel_runs IN SHARE ROW EXCLUSIVE MODE")) &&
         sql.Run(QStringLiteral("CREATE TABLE %1 (LIKE vardel_runs INCLUDING DEFAULTS INCLUDING "
                                "CONSTRAINTS INCLUDING GENERATED INCLUDING STORAGE)")
                     .arg(name)) &&
         sql.Run(QStringLiteral("WITH moved AS (DELETE FROM %1 WHERE started >= CAST(? AS "
                                "timestamptz) AND started < CAST(? AS timestamptz) RETURNING *) "
                                "INSERT INTO %2 SELECT * FROM moved")
                     .arg(DefaultPartition, name),
                 bounds) &&
         sql.Run(QStringLiteral("ALTER TABLE vardel_runs ATTACH PARTITION %1 %2").arg(name, range));
}

bool SettleDefaultPartition(TSqlSteps& sql, const QDate& before) {
  const auto months = RowMonths(sql, DefaultPartition, before);
  if (!months) return false;
  for (const QDate& month : *months)
    if (!EnsureMonthPartition(sql, month)) return false;
  return true;
}

bool MakeMonthsAhead(TSqlSteps& sql, const QDate& today) {
  if (!sql.Run(QStringLiteral("SET LOCAL statement_timeout = 0")) ||
      !sql.Run(QStringLiteral("SET LOCAL lock_timeout = '10s'")))
    return false;
  for (int ahead = 0; ahead <= SharedMonthsAhead; ++ahead)
    if (!EnsureMonthPartition(sql, MonthOf(today).addMonths(ahead))) return false;
  return SettleDefaultPartition(sql);
}

std::optional<std::vector<QDate>> MonthPartitions(TSqlSteps& sql) {
  const auto names = sql.Column(
      QStringLiteral("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                     "WHERE i.inhparent = 'vardel_runs'::regclass ORDER BY 1"));
  if (!names) return std::nullopt;
  std::set<QDate> months;
  for (const QString& name : *names)
    if (const auto month = MonthOfPartitionName(name)) months.insert(*month);
  return std::vector<QDate>(months.begin(), months.end());
}
