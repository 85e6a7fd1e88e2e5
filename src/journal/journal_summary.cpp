#include "journal/journal_summary.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <array>
#include <map>

#include "journal/journal_store.h"
#include "journal/local_journal.h"
#include "journal/run_counts.h"
#include "journal/run_tally.h"

// The day and the milliseconds as the local journal's dialect writes them: SQLite
// uses an index on expressions only for the very same expressions.
#define VARDEL_LOCAL_DAY "substr(started, 1, 10)"
#define VARDEL_LOCAL_MS "CAST(round((julianday(ended) - julianday(started)) * 86400000) AS INTEGER)"

namespace {

const std::array<const char*, 8> ByNames = {"hour", "day",    "station",  "image",
                                            "code", "target", "operator", "order"};

QString GroupKey(TSummaryBy by, const TStoreDialect& dialect) {
  switch (by) {
    case TSummaryBy::Hour:
      return dialect.hourOf.arg(QStringLiteral("started"));
    case TSummaryBy::Day:
      return dialect.dayOf.arg(QStringLiteral("started"));
    case TSummaryBy::Station:
      return QStringLiteral("station");
    case TSummaryBy::Image:
      return QStringLiteral("image_sha256");
    case TSummaryBy::Code:
      return dialect.codeText.arg(QStringLiteral("code"));
    case TSummaryBy::Target:
      return QStringLiteral("target");
    case TSummaryBy::Operator:
      return QStringLiteral("\"operator\"");
    case TSummaryBy::Order:
      return QStringLiteral("work_order");
  }
  return QStringLiteral("station");
}

// The outcomes that tried a device and did not program it, and those that
// tried one, as every count of runs takes them (run_tally.h).
QString FailedOutcomes() { return OutcomeListOf(TRunTally::Failed); }
QString TriedOutcomes() { return TriedOutcomeList(); }

// The conditions of a summary by day on the day index: the filter's, and
// its span once more as a span of days, which the index can seek (a stamp
// at or after `since` has a day at or after since's, in any text form).
TJournalConditions DayConditions(const TJournalFilter& filter, const TStoreDialect& dialect,
                                 bool withUnit) {
  TJournalConditions conditions = JournalConditions(filter, dialect, withUnit);
  const QString day = QString::fromLatin1(VARDEL_LOCAL_DAY);
  if (!filter.since.isEmpty()) {
    conditions.where << day + QStringLiteral(" >= substr(?, 1, 10)");
    conditions.values << filter.since;
  }
  if (!filter.until.isEmpty()) {
    conditions.where << day + QStringLiteral(" <= substr(?, 1, 10)");
    conditions.values << filter.until;
  }
  return conditions;
}

QString WhereOf(QStringList conditions, const QString& more = QString()) {
  if (!more.isEmpty()) conditions << more;
  return conditions.isEmpty()
             ? QString()
             : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

// By day on the day index: each day's count of every outcome (and of its
// first attempts) in the index's order, summed into the figures; the failed
// runs' codes by seeking each day's failed outcomes in that index; the
// percentiles are left to SummaryRankSelect, one lookup each. Nothing sorts
// more than the failed runs.
TJournalSelect DaySelect(const TJournalFilter& filter, const TStoreDialect& dialect,
                         bool withUnit) {
  const TJournalConditions conditions = DayConditions(filter, dialect, withUnit);
  const QString day = QString::fromLatin1(VARDEL_LOCAL_DAY);
  const QString failed = FailedOutcomes();
  const QString tried = TriedOutcomes();
  TJournalSelect select;
  // The parts name their outcome `o`: the filter's conditions name the
  // runs' own outcome, unqualified.
  select.sql =
      QStringLiteral(
          "WITH parts AS (SELECT %1 AS g, outcome AS o, count(*) AS n, "
          "sum(CASE WHEN attempt = 1 THEN 1 ELSE 0 END) AS first FROM %2%3 GROUP BY %1, outcome), "
          "counts AS (SELECT g, sum(n) AS runs, "
          "sum(CASE WHEN o = 'succeeded' THEN n ELSE 0 END) AS programmed, "
          "sum(CASE WHEN o IN %4 THEN n ELSE 0 END) AS failed, "
          "sum(CASE WHEN o = 'stopped' THEN n ELSE 0 END) AS stopped, "
          "sum(CASE WHEN o IN %5 THEN first ELSE 0 END) AS first_attempts, "
          "sum(CASE WHEN o = 'succeeded' THEN first ELSE 0 END) AS first_passed "
          "FROM parts GROUP BY g), "
          "codes AS (SELECT p.g AS g, code, ROW_NUMBER() OVER (PARTITION BY p.g ORDER BY count(*) "
          "DESC, "
          "code) AS pick FROM parts p JOIN %2 ON %1 = p.g AND outcome = p.o%6 GROUP BY p.g, code) "
          "SELECT c.g, c.runs, c.programmed, c.failed, c.stopped, c.first_attempts, "
          "c.first_passed, k.code, NULL, NULL FROM counts c "
          "LEFT JOIN codes k ON k.g = c.g AND k.pick = 1 ORDER BY c.g")
          .arg(day, dialect.runs, WhereOf(conditions.where), failed, tried,
               WhereOf(conditions.where, QStringLiteral("p.o IN ") + failed +
                                             QStringLiteral(" AND code IS NOT NULL")));
  select.values = conditions.values + conditions.values;
  return select;
}

}  // namespace

bool SummaryByUnitField(TSummaryBy by) {
  return by == TSummaryBy::Operator || by == TSummaryBy::Order;
}

QString SummaryByName(TSummaryBy by) { return QString::fromLatin1(ByNames[size_t(by)]); }

std::optional<TSummaryBy> SummaryByFromName(const QString& name) {
  for (size_t i = 0; i < ByNames.size(); ++i)
    if (name == QLatin1String(ByNames[i])) return TSummaryBy(i);
  return std::nullopt;
}

std::optional<double> TSummaryRow::FirstPassYield() const {
  if (firstAttempts <= 0) return std::nullopt;
  return 100.0 * double(firstPassed) / double(firstAttempts);
}

bool TSummaryRow::operator==(const TSummaryRow& o) const {
  return group == o.group && runs == o.runs && programmed == o.programmed && failed == o.failed &&
         stopped == o.stopped && firstAttempts == o.firstAttempts && firstPassed == o.firstPassed &&
         topCode == o.topCode && medianMs == o.medianMs && p95Ms == o.p95Ms;
}

const char* const CreateLocalDayIndex =
    "CREATE INDEX IF NOT EXISTS runs_by_day ON runs (" VARDEL_LOCAL_DAY
    ", outcome, " VARDEL_LOCAL_MS ", attempt, code, started, ended, station, target)";

// Every figure is counted by the database. The percentiles are the same
// window form in both: the durations of a group numbered in ascending order,
// the one at rank ceil(p * n) taken, ceil done in integers as
// (n * P + 99) / 100.
TJournalSelect SummarySelect(const TJournalFilter& filter, TSummaryBy by,
                             const TStoreDialect& dialect, bool withUnit) {
  if (by == TSummaryBy::Day && dialect.dayIndexed) return DaySelect(filter, dialect, withUnit);
  TJournalSelect select;
  const TJournalConditions conditions = JournalConditions(filter, dialect, withUnit);
  const QStringList& where = conditions.where;

  const QString failed = FailedOutcomes();
  const QString tried = TriedOutcomes();
  const QString key = QStringLiteral("COALESCE(%1, '')").arg(GroupKey(by, dialect));
  // Each part reads the table itself, with the filter and a condition of its
  // own: a shared part would be written out (SQLite materializes it) and read
  // three times, which costs more than the three index scans.
  const QVariantList& filterValues = conditions.values;
  const auto from = [&](const QString& condition) {
    return QStringLiteral(" FROM ") + dialect.runs + WhereOf(where, condition);
  };
  QString sql =
      QStringLiteral(
          "WITH counts AS (SELECT %1 AS g, count(*) AS runs, "
          "sum(CASE WHEN outcome = 'succeeded' THEN 1 ELSE 0 END) AS programmed, "
          "sum(CASE WHEN outcome IN %2 THEN 1 ELSE 0 END) AS failed, "
          "sum(CASE WHEN outcome = 'stopped' THEN 1 ELSE 0 END) AS stopped, "
          "sum(CASE WHEN attempt = 1 AND outcome IN %3 THEN 1 ELSE 0 END) AS first_attempts, "
          "sum(CASE WHEN attempt = 1 AND outcome = 'succeeded' THEN 1 ELSE 0 END) AS first_passed")
          .arg(key, failed, tried) +
      from(QString()) + QStringLiteral(" GROUP BY 1), ");
  // The most frequent failure code of each group.
  sql += QStringLiteral(
             "codes AS (SELECT g, code, ROW_NUMBER() OVER (PARTITION BY g ORDER BY count(*) DESC, "
             "code) AS pick "
             "FROM (SELECT %1 AS g, code")
             .arg(key) +
         from(QStringLiteral("code IS NOT NULL AND outcome IN ") + failed) +
         QStringLiteral(") AS f GROUP BY g, code), ");
  // The succeeded runs' times in order in one window pass: each one's rank
  // and its group's count; only the two ranks wanted leave it.
  sql +=
      QStringLiteral(
          "ranked AS (SELECT g, ms, ROW_NUMBER() OVER w AS r, "
          "count(*) OVER (w ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS n "
          "FROM (SELECT %1 AS g, %2 AS ms")
          .arg(key,
               dialect.millisecondsOf.arg(QStringLiteral("ended"), QStringLiteral("started"))) +
      from(QStringLiteral("outcome = 'succeeded'")) +
      QStringLiteral(
          ") AS s WINDOW w AS (PARTITION BY g ORDER BY ms)), "
          "times AS (SELECT g, max(CASE WHEN r = (n * 50 + 99) / 100 THEN ms END) AS median, "
          "max(CASE WHEN r = (n * 95 + 99) / 100 THEN ms END) AS p95 FROM ranked "
          "WHERE r = (n * 50 + 99) / 100 OR r = (n * 95 + 99) / 100 GROUP BY g) "
          "SELECT c.g, c.runs, c.programmed, c.failed, c.stopped, c.first_attempts, "
          "c.first_passed, "
          "k.code, t.median, t.p95 FROM counts c "
          "LEFT JOIN codes k ON k.g = c.g AND k.pick = 1 LEFT JOIN times t ON t.g = c.g ORDER BY ");
  // The filter's values once for each of the three parts, in their order.
  select.values = filterValues + filterValues + filterValues;
  // Codes in their numeric order, the records without one first; the rest
  // by the key's bytes (a day or an hour sorts as text in time order).
  if (by == TSummaryBy::Code)
    sql += QStringLiteral("CASE WHEN c.g = '' THEN 0 ELSE 1 END, CAST(NULLIF(c.g, '') AS INTEGER)");
  else
    sql += dialect.byteOrder.arg(QStringLiteral("c.g"));
  select.sql = sql;
  return select;
}

TJournalSelect SummaryRankSelect(const TJournalFilter& filter, const TStoreDialect& dialect,
                                 bool withUnit) {
  const TJournalConditions conditions = DayConditions(filter, dialect, withUnit);
  TJournalSelect select;
  select.sql = QStringLiteral("SELECT " VARDEL_LOCAL_MS " FROM %1%2 ORDER BY " VARDEL_LOCAL_MS
                              " LIMIT 1 OFFSET ?")
                   .arg(dialect.runs,
                        WhereOf(conditions.where,
                                QStringLiteral(VARDEL_LOCAL_DAY " = ? AND outcome = 'succeeded'")));
  select.values = conditions.values;
  return select;
}

namespace {

std::optional<std::vector<TSummaryRow>> RunSummary(const QSqlDatabase& db,
                                                   const TJournalSelect& select, QString* error) {
  QSqlQuery query(db);
  query.setForwardOnly(true);
  if (!query.prepare(select.sql)) {
    *error = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  for (const QVariant& value : select.values) query.addBindValue(value);
  if (!query.exec()) {
    *error = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  const auto number = [&](int column) { return query.value(column).toLongLong(); };
  const auto maybe = [&](int column) {
    return query.isNull(column) ? std::nullopt
                                : std::optional<qint64>(query.value(column).toLongLong());
  };
  std::vector<TSummaryRow> rows;
  while (query.next()) {
    TSummaryRow row;
    row.group = query.value(0).toString();
    row.runs = number(1);
    row.programmed = number(2);
    row.failed = number(3);
    row.stopped = number(4);
    row.firstAttempts = number(5);
    row.firstPassed = number(6);
    if (!query.isNull(7)) row.topCode = query.value(7).toInt();
    row.medianMs = maybe(8);
    row.p95Ms = maybe(9);
    rows.push_back(row);
  }
  if (query.lastError().isValid()) {
    *error = SqlErrorText(query.lastError());
    return std::nullopt;
  }
  return rows;
}

// The value at rank ceil(p * n) of each day's n succeeded times, one indexed
// lookup each: the index holds each day's times in order, so the lookup steps
// over the ranks below and sorts nothing.
bool RankDays(const QSqlDatabase& db, const TJournalFilter& filter, const TStoreDialect& dialect,
              std::vector<TSummaryRow>& rows, QString* error, bool withUnit) {
  const TJournalSelect select = SummaryRankSelect(filter, dialect, withUnit);
  QSqlQuery query(db);
  query.setForwardOnly(true);
  if (!query.prepare(select.sql)) {
    *error = SqlErrorText(query.lastError());
    return false;
  }
  const auto at = [&](const TSummaryRow& row, int percent) -> std::optional<std::optional<qint64>> {
    int i = 0;
    for (const QVariant& value : select.values) query.bindValue(i++, value);
    query.bindValue(i++, row.group);
    query.bindValue(i, (row.programmed * percent + 99) / 100 - 1);
    if (!query.exec()) return std::nullopt;
    std::optional<qint64> ms;
    if (query.next() && !query.isNull(0)) ms = query.value(0).toLongLong();
    query.finish();
    return ms;
  };
  for (TSummaryRow& row : rows) {
    if (row.programmed <= 0) continue;
    const auto median = at(row, 50);
    const auto p95 = median ? at(row, 95) : std::nullopt;
    if (!p95) {
      *error = SqlErrorText(query.lastError());
      return false;
    }
    row.medianMs = *median;
    row.p95Ms = *p95;
  }
  return true;
}

}  // namespace

std::optional<std::vector<TSummaryRow>> SummarizeOn(const QSqlDatabase& db,
                                                    const TJournalFilter& filter, TSummaryBy by,
                                                    const TStoreDialect& dialect, QString* error,
                                                    bool withUnit) {
  auto rows = RunSummary(db, SummarySelect(filter, by, dialect, withUnit), error);
  if (rows && by == TSummaryBy::Day && dialect.dayIndexed &&
      !RankDays(db, filter, dialect, *rows, error, withUnit))
    return std::nullopt;
  return rows;
}

std::optional<std::vector<TSummaryRow>> Summarize(TJournalStore& journal,
                                                  const TJournalFilter& filter, TSummaryBy by,
                                                  QString* error, bool withTimes) {
  if (!journal.OpenForReading()) {
    *error = journal.Error();
    return std::nullopt;
  }
  if (!journal.Present()) return std::vector<TSummaryRow>{};
  const bool withUnit = journal.HasUnitFields();
  if (!withUnit && (SummaryByUnitField(by) || NeedsUnitFields(filter))) {
    *error = UnitFieldsMissing(journal);
    return std::nullopt;
  }
  std::optional<std::vector<TSummaryRow>> rows;
  QString why;
  const bool counted = CountsAnswer(filter, by) && journal.HasCounts();
  journal.WithStatementLimit(
      SummaryStatementLimitS,
      [&](QString* failed) {
        rows =
            counted
                ? RunSummary(journal.Database(), CountsSummarySelect(filter, by, withTimes), failed)
                : SummarizeOn(journal.Database(), filter, by, journal.Dialect(), failed, withUnit);
        return rows.has_value();
      },
      &why);
  if (!rows) *error = journal.ReadFailure(why);
  return rows;
}

std::vector<TSummaryRow> LocalTimeRows(const std::vector<TSummaryRow>& utcHours, TSummaryBy by) {
  std::map<QString, TSummaryRow> local;
  const QTimeZone zone = QTimeZone::systemTimeZone();
  for (const TSummaryRow& hour : utcHours) {
    const QDateTime start = QDateTime::fromString(hour.group + QStringLiteral(":00Z"), Qt::ISODate);
    // A row without a time (a record whose start cannot be read) keeps its group.
    // The zone's own rules rather than the C library's local time, which
    // this reading thread would share with the window's (tzset keeps its
    // state in globals).
    const QString group =
        !start.isValid() ? hour.group
                         : start.toTimeZone(zone).toString(by == TSummaryBy::Hour
                                                               ? QStringLiteral("yyyy-MM-ddTHH:00")
                                                               : QStringLiteral("yyyy-MM-dd"));
    TSummaryRow& row = local[group];
    row.group = group;
    row.runs += hour.runs;
    row.programmed += hour.programmed;
    row.failed += hour.failed;
    row.stopped += hour.stopped;
    row.firstAttempts += hour.firstAttempts;
    row.firstPassed += hour.firstPassed;
  }
  std::vector<TSummaryRow> rows;
  rows.reserve(local.size());
  for (auto& [group, row] : local) rows.push_back(std::move(row));
  return rows;
}
