#include "journal/run_counts.h"

#include <QDateTime>
#include <QStringList>

#include "journal/run_tally.h"

// A run's hour and its time, as the summaries of the rows compute them.
#define VARDEL_HOUR "date_trunc('hour', started, 'UTC')"
#define VARDEL_MS "CAST(round(extract(epoch FROM ended - started) * 1000) AS bigint)"
#define VARDEL_COUNT_KEY "hour, station, image_sha256, type_code, outcome, code"
#define VARDEL_TIME_KEY "hour, station, image_sha256, code, bucket"

// A NULL image, type or code is a key of its own, as the rows group it.
const char* const CreateRunCounts =
    "CREATE TABLE IF NOT EXISTS vardel_run_counts (hour timestamptz NOT NULL, "
    "station text NOT NULL, image_sha256 text, type_code text, outcome text NOT NULL, "
    "code integer, runs bigint NOT NULL, first_attempts bigint NOT NULL, "
    "UNIQUE NULLS NOT DISTINCT (" VARDEL_COUNT_KEY "))";

// A run without an end has no bucket: it sorts after every time, as its
// NULL time does among the rows.
const char* const CreateRunTimes =
    "CREATE TABLE IF NOT EXISTS vardel_run_times (hour timestamptz NOT NULL, "
    "station text NOT NULL, image_sha256 text, code integer, bucket bigint, "
    "runs bigint NOT NULL, UNIQUE NULLS NOT DISTINCT (" VARDEL_TIME_KEY "))";

const char* const CreateRunBucket =
    "CREATE OR REPLACE FUNCTION vardel_run_bucket(ms bigint) RETURNS bigint "
    "LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT CASE WHEN ms < 1024 THEN ms "
    "ELSE 1024 + CAST(floor(ln(CAST(ms AS float8) / 1024) / ln(1.019)) AS bigint) END $$";

const char* const CreateRunBucketMs =
    "CREATE OR REPLACE FUNCTION vardel_run_bucket_ms(bucket bigint) RETURNS bigint "
    "LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT CASE WHEN bucket < 1024 THEN bucket "
    "ELSE CAST(round(1024 * power(CAST(1.019 AS float8), bucket - 1024 + 0.5)) AS bigint) END $$";

#define VARDEL_COUNT_SELECT(FROM)                                 \
  "SELECT " VARDEL_HOUR                                           \
  ", station, image_sha256, type_code, outcome, code, count(*), " \
  "count(*) FILTER (WHERE attempt = 1) FROM " FROM " GROUP BY 1, 2, 3, 4, 5, 6 "
#define VARDEL_TIME_SELECT(FROM)                                                      \
  "SELECT " VARDEL_HOUR ", station, image_sha256, code, vardel_run_bucket(" VARDEL_MS \
  "), count(*) FROM " FROM " WHERE outcome = 'succeeded' GROUP BY 1, 2, 3, 4, 5 "

const char* const CreateCountRuns =
    "CREATE OR REPLACE FUNCTION vardel_count_runs() RETURNS trigger LANGUAGE plpgsql "
    "SECURITY DEFINER SET search_path FROM CURRENT AS $$ BEGIN "
    "IF current_setting('vardel.no_count', true) = 'on' THEN RETURN NULL; END IF; "
    "INSERT INTO vardel_run_counts AS c (" VARDEL_COUNT_KEY ", runs, first_attempts) "
    VARDEL_COUNT_SELECT("vardel_new_runs") "ORDER BY 1, 2, 3, 4, 5, 6 "
    "ON CONFLICT (" VARDEL_COUNT_KEY ") DO UPDATE SET runs = c.runs + EXCLUDED.runs, "
    "first_attempts = c.first_attempts + EXCLUDED.first_attempts; "
    "INSERT INTO vardel_run_times AS t (" VARDEL_TIME_KEY ", runs) "
    VARDEL_TIME_SELECT("vardel_new_runs") "ORDER BY 1, 2, 3, 4, 5 "
    "ON CONFLICT (" VARDEL_TIME_KEY ") DO UPDATE SET runs = t.runs + EXCLUDED.runs; "
    "RETURN NULL; END $$";

const char* const CreateCountTrigger =
    "CREATE OR REPLACE TRIGGER vardel_runs_count AFTER INSERT ON vardel_runs "
    "REFERENCING NEW TABLE AS vardel_new_runs FOR EACH STATEMENT "
    "EXECUTE FUNCTION vardel_count_runs()";

// Once: counts already kept (a schema marked older than it is) are the rows'
// own. The times go first, while the counts still tell.
#define VARDEL_NOT_COUNTED \
  "(SELECT * FROM vardel_runs WHERE NOT EXISTS (SELECT 1 FROM vardel_run_counts)) AS r"
const char* const FillRunTimes = "INSERT INTO vardel_run_times (" VARDEL_TIME_KEY
                                 ", runs) " VARDEL_TIME_SELECT(VARDEL_NOT_COUNTED);

const char* const FillRunCounts =
    "INSERT INTO vardel_run_counts (" VARDEL_COUNT_KEY
    ", runs, first_attempts) " VARDEL_COUNT_SELECT(VARDEL_NOT_COUNTED);

namespace {

// A span's end the counts can take: a whole hour.
bool WholeHour(const QString& stamp) {
  if (stamp.isEmpty()) return true;
  const QDateTime moment = QDateTime::fromString(stamp, Qt::ISODateWithMs);
  if (!moment.isValid()) return false;
  const QTime time = moment.toUTC().time();
  return time.minute() == 0 && time.second() == 0 && time.msec() == 0;
}

// Each grouping's key over the counts, its text as the rows' summary writes
// it, and its order: a time is grouped as a time and written once a group.
struct TCountKey {
  const char* key;
  const char* text;  // %1: the key
  const char* order;
  bool nullable;
};

TCountKey KeyOf(TSummaryBy by) {
  switch (by) {
    case TSummaryBy::Hour:
      return {"hour", "to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24\":00\"')", "c.g", false};
    case TSummaryBy::Day:
      // The UTC day as date_trunc('day', hour, 'UTC') has it, at a fraction of
      // its cost a row: a UTC day is always 24 hours.
      return {"date_bin('1 day', hour, timestamptz '2000-01-01 00:00:00+00')",
              "to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD')", "c.g", false};
    case TSummaryBy::Image:
      return {"COALESCE(image_sha256, '')", "%1", "c.g COLLATE \"C\"", false};
    case TSummaryBy::Code:
      // Codes in their numeric order, the runs without one first.
      return {"code", "COALESCE(CAST(%1 AS text), '')", "c.g NULLS FIRST", true};
    default:
      return {"station", "%1", "c.g COLLATE \"C\"", false};
  }
}

QString WhereOf(const QStringList& conditions) {
  return conditions.isEmpty()
             ? QString()
             : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

}  // namespace

bool CountsAnswer(const TJournalFilter& filter, TSummaryBy by) {
  switch (by) {
    case TSummaryBy::Hour:
    case TSummaryBy::Day:
    case TSummaryBy::Station:
    case TSummaryBy::Image:
    case TSummaryBy::Code:
      break;
    default:
      return false;
  }
  // The counts keep no unit: a unit's or an order's runs are read from the
  // rows.
  return filter.target.isEmpty() && filter.text.isEmpty() && filter.afterStarted.isEmpty() &&
         filter.unitSerial.isEmpty() && filter.workOrder.isEmpty() && WholeHour(filter.since) &&
         WholeHour(filter.until);
}

// The same figures as SummarySelect's from the rows: the counts' sums for
// the runs, their outcomes and first attempts, the most counted failure code,
// and each percentile's rank found in the running sum of the buckets.
TJournalSelect CountsSummarySelect(const TJournalFilter& filter, TSummaryBy by, bool withTimes) {
  // The conditions on both tables; the times hold succeeded runs alone.
  QStringList both, counted, timed;
  QVariantList bothValues, countedValues;
  if (!filter.since.isEmpty()) {
    both << QStringLiteral("hour >= CAST(? AS timestamptz)");
    bothValues << filter.since;
  }
  if (!filter.until.isEmpty()) {
    both << QStringLiteral("hour < CAST(? AS timestamptz)");
    bothValues << filter.until;
  }
  if (!filter.station.isEmpty()) {
    both << QStringLiteral("station = ?");
    bothValues << filter.station;
  }
  if (filter.code) {
    both << QStringLiteral("code = ?");
    bothValues << *filter.code;
  }
  counted = both;
  timed = both;
  if (filter.failedOnly) {
    counted << QStringLiteral("outcome <> 'succeeded'");
    timed << QStringLiteral("false");
  }
  if (!withTimes) timed << QStringLiteral("false");
  if (!filter.outcomes.isEmpty()) {
    counted << QStringLiteral("outcome IN (%1)")
                   .arg(QStringList(filter.outcomes.size(), QStringLiteral("?")).join(','));
    for (const QString& outcome : filter.outcomes) countedValues << outcome;
    if (!filter.outcomes.contains(QStringLiteral("succeeded"))) timed << QStringLiteral("false");
  }
  const QString failed = OutcomeListOf(TRunTally::Failed);
  const QString tried = TriedOutcomeList();
  const TCountKey key = KeyOf(by);
  const QString k = QLatin1String(key.key);
  QStringList codeConditions = counted;
  codeConditions << QStringLiteral("code IS NOT NULL AND outcome IN ") + failed;
  const QString join =
      key.nullable ? QStringLiteral(" IS NOT DISTINCT FROM ") : QStringLiteral(" = ");
  TJournalSelect select;
  select.sql =
      QStringLiteral(
          "WITH counts AS (SELECT %1 AS g, CAST(sum(runs) AS bigint) AS runs, "
          "CAST(sum(CASE WHEN outcome = 'succeeded' THEN runs ELSE 0 END) AS bigint) AS "
          "programmed, "
          "CAST(sum(CASE WHEN outcome IN %2 THEN runs ELSE 0 END) AS bigint) AS failed, "
          "CAST(sum(CASE WHEN outcome = 'stopped' THEN runs ELSE 0 END) AS bigint) AS stopped, "
          "CAST(sum(CASE WHEN outcome IN %3 THEN first_attempts ELSE 0 END) AS bigint) "
          "AS first_attempts, "
          "CAST(sum(CASE WHEN outcome = 'succeeded' THEN first_attempts ELSE 0 END) AS bigint) "
          "AS first_passed FROM vardel_run_counts%4 GROUP BY 1), ")
          .arg(k, failed, tried, WhereOf(counted)) +
      QStringLiteral(
          "codes AS (SELECT g, code, ROW_NUMBER() OVER (PARTITION BY g ORDER BY sum(runs) DESC, "
          "code) AS pick FROM (SELECT %1 AS g, code, runs FROM vardel_run_counts%2) AS f "
          "GROUP BY g, code), ")
          .arg(k, WhereOf(codeConditions)) +
      QStringLiteral(
          "buckets AS (SELECT %1 AS g, bucket, CAST(sum(runs) AS bigint) AS n "
          "FROM vardel_run_times%2 GROUP BY 1, 2), "
          "ranked AS (SELECT g, bucket, CAST(sum(n) OVER (PARTITION BY g ORDER BY bucket NULLS "
          "LAST ROWS UNBOUNDED PRECEDING) AS bigint) AS upto, "
          "CAST(sum(n) OVER (PARTITION BY g) AS bigint) AS total FROM buckets), "
          "times AS (SELECT g, min(bucket) FILTER (WHERE upto >= (total * 50 + 99) / 100) AS "
          "median, min(bucket) FILTER (WHERE upto >= (total * 95 + 99) / 100) AS p95 "
          "FROM ranked GROUP BY g) ")
          .arg(k, WhereOf(timed)) +
      QStringLiteral(
          "SELECT %1, c.runs, c.programmed, c.failed, c.stopped, c.first_attempts, "
          "c.first_passed, k.code, vardel_run_bucket_ms(t.median), vardel_run_bucket_ms(t.p95) "
          "FROM counts c LEFT JOIN codes k ON k.g%2c.g AND k.pick = 1 "
          "LEFT JOIN times t ON t.g%2c.g ORDER BY %3")
          .arg(QString::fromLatin1(key.text).arg(QStringLiteral("c.g")), join,
               QLatin1String(key.order));
  select.values = bothValues + countedValues + bothValues + countedValues + bothValues;
  return select;
}
