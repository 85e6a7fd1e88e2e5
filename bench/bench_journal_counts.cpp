// The shared journal's counts (run_counts.h) over a plant's year: 10 000 000
// records of 30 stations written by plain SQL (plant_journal.h), so that the
// trigger counts them, on a PostgreSQL 15 server the benchmark starts itself
// (as the journal's tests do; needs root).
//
// Measured: the fill with the trigger; the whole `vardel-cli journal
// --summary --by day`, `--by station` and `--by code` calls (goal: under 1 s
// each), read from the counts; the same calls reading the rows, as every
// summary was read before the counts (one call each); and
// the trigger's cost: a bulk INSERT of a million rows with the statement
// trigger, with a row trigger doing the same upserts, and without any, and a
// station's one-record inserts with and without the trigger.
//
//   bench_journal_counts [RECORDS] [LOG_BYTES] [ROWS_TOO]   (ROWS_TOO 0: no reading of the rows)

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "journal/journal_summary.h"
#include "journal/run_counts.h"
#include "journal/shared_journal.h"
#include "plant_journal.h"

namespace {

constexpr double GoalS = 1.0;

// The trigger's upserts a row at a time, to compare with the statement's.
const char* const RowTrigger = R"(
CREATE OR REPLACE FUNCTION bench_count_run() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN
INSERT INTO vardel_run_counts AS c (hour, station, image_sha256, type_code, outcome, code, runs,
                                    first_attempts)
VALUES (date_trunc('hour', NEW.started, 'UTC'), NEW.station, NEW.image_sha256, NEW.type_code,
        NEW.outcome, NEW.code, 1, CAST(NEW.attempt = 1 AS integer))
ON CONFLICT (hour, station, image_sha256, type_code, outcome, code) DO UPDATE
SET runs = c.runs + 1, first_attempts = c.first_attempts + EXCLUDED.first_attempts;
IF NEW.outcome = 'succeeded' THEN
INSERT INTO vardel_run_times AS t (hour, station, image_sha256, code, bucket, runs)
VALUES (date_trunc('hour', NEW.started, 'UTC'), NEW.station, NEW.image_sha256, NEW.code,
        vardel_run_bucket(CAST(round(extract(epoch FROM NEW.ended - NEW.started) * 1000) AS bigint)), 1)
ON CONFLICT (hour, station, image_sha256, code, bucket) DO UPDATE SET runs = t.runs + 1;
END IF;
RETURN NULL; END $$)";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Exec(QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  if (query.exec(sql)) return true;
  std::fprintf(stderr, "%s: %s\n", qPrintable(sql.left(80)), qPrintable(query.lastError().text()));
  return false;
}

qint64 Number(QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  return query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
}

TRunRecord StationRecord(int i) {
  TRunRecord r;
  r.id = NewRunId();
  r.station = QStringLiteral("station-%1").arg(i % 30, 2, 10, QLatin1Char('0'));
  r.user = QStringLiteral("op");
  r.program = QStringLiteral("vardel");
  r.version = QStringLiteral("1.0");
  const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-i);
  r.started = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.ended = when.addMSecs(15000 + i % 6000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.transport = QStringLiteral("lan");
  r.target = QStringLiteral("10.0.0.%1:2101").arg(i % 250);
  r.imagePath = QStringLiteral("/srv/firmware/image-0.bin");
  r.imageSize = 65536;
  r.imageSha256 = QString(64, QLatin1Char('0'));
  r.typeCode = QStringLiteral("50");
  r.outcome = i % 10 == 7 ? QStringLiteral("failed") : QStringLiteral("succeeded");
  r.code = i % 10 == 7 ? 9 : 0;
  r.stage = QStringLiteral("done");
  r.bytesAcknowledged = 65536;
  r.log = QString(100, QLatin1Char('x'));
  return r;
}

// A station's inserts of one record each, each its own transaction: the
// microseconds per insert.
double StationInserts(const TJournalUrl& url, int count, int offset) {
  TSharedJournal shared(url);
  if (!shared.Open()) return -1;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < count; ++i)
    if (!shared.Insert({StationRecord(offset + i)})) return -1;
  return clock.nsecsElapsed() / 1e3 / count;
}

// The trigger's cost in a database of its own.
void MeasureTrigger(const TPostgresServer& server) {
  QSqlDatabase owner = plant::Owner(server, "bench-cost");
  if (!Exec(owner, "CREATE DATABASE cost")) return;
  owner.close();
  owner.setDatabaseName("cost");
  QString error;
  const auto url = ParseJournalUrl(server.Url("cost"), &error);
  {
    TSharedJournal shared(*url);
    if (!owner.open() || !shared.Init()) return;
  }
  constexpr qint64 Bulk = 1000000;
  const auto bulk = [&](const char* how) {
    if (!Exec(owner, "TRUNCATE vardel_runs, vardel_run_counts, vardel_run_times") ||
        !Exec(owner, "CHECKPOINT"))
      return;
    const double s = plant::Fill(owner, 0, Bulk, Bulk * 10, 100);
    std::printf("bulk INSERT of %lld rows (1 statement) %s: %.1f s, %.2f us a row\n",
                static_cast<long long>(Bulk), how, s, s * 1e6 / double(Bulk));
  };
  constexpr int Station = 3000;
  const double withTrigger = StationInserts(*url, Station, 0);
  bulk("with the statement trigger");
  Exec(owner, "DROP TRIGGER vardel_runs_count ON vardel_runs");
  bulk("without a trigger");
  Exec(owner, "TRUNCATE vardel_runs");
  const double without = StationInserts(*url, Station, 0);
  Exec(owner, RowTrigger);
  Exec(owner,
       "CREATE TRIGGER bench_count_run AFTER INSERT ON vardel_runs FOR EACH ROW EXECUTE FUNCTION "
       "bench_count_run()");
  bulk("with a row trigger (the same upserts a row at a time)");
  std::printf(
      "a station's insert of one record (its own transaction, %d of them): %.0f us with the "
      "trigger, %.0f us without (%+.0f us)\n",
      Station, withTrigger, without, withTrigger - without);
  owner.close();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A line at a time: a long run is followed as it goes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const QStringList args = app.arguments();
  const qint64 records = args.size() > 1 ? args[1].toLongLong() : 10000000;
  const int logBytes = args.size() > 2 ? args[2].toInt() : 100;
  const bool rowsToo = args.size() > 3 ? args[3].toInt() != 0 : true;
  TPostgresServer server;
  if (!server.Problem().isEmpty()) {
    std::printf("PostgreSQL: not measured (%s)\n", qPrintable(server.Problem()));
    return 0;
  }
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  MeasureTrigger(server);

  QString error;
  const auto url = ParseJournalUrl(server.Url(), &error);
  {
    TSharedJournal shared(*url);
    if (!shared.Init()) {
      std::fprintf(stderr, "%s\n", qPrintable(shared.Error()));
      return 1;
    }
  }
  {
    QSqlDatabase owner = plant::Owner(server, "bench-owner");
    const double s = plant::Fill(owner, 0, records, records, logBytes);
    if (s < 0) return 1;
    std::printf("filled %lld records (logs of %d bytes) by SQL with the trigger in %.1f s\n",
                static_cast<long long>(records), logBytes, s);
    QElapsedTimer clock;
    clock.start();
    // VACUUM sets the visibility map that lets the rows' summary read the index alone.
    if (!Exec(owner, "VACUUM ANALYZE")) return 1;
    std::printf("VACUUM ANALYZE: %.1f s\n", clock.elapsed() / 1000.0);
    std::printf("runs %.0f MB; counts %lld rows, %.1f MB; times %lld rows, %.1f MB\n",
                Number(owner, "SELECT pg_total_relation_size('vardel_runs')") / 1e6,
                static_cast<long long>(Number(owner, "SELECT count(*) FROM vardel_run_counts")),
                Number(owner, "SELECT pg_total_relation_size('vardel_run_counts')") / 1e6,
                static_cast<long long>(Number(owner, "SELECT count(*) FROM vardel_run_times")),
                Number(owner, "SELECT pg_total_relation_size('vardel_run_times')") / 1e6);
    owner.close();
  }
  SqlConnections::Remove("bench-owner");

  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.insert("VARDEL_JOURNAL", url->Text());
  for (const char* by : {"day", "station", "code"}) {
    std::vector<double> times;
    int lines = 0;
    for (int round = 0; round < 5; ++round) {
      QProcess cli;
      cli.setProcessEnvironment(env);
      QElapsedTimer clock;
      clock.start();
      cli.start(QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-cli"),
                {"journal", "--summary", "--by", by});
      if (!cli.waitForFinished(120000) || cli.exitCode() != 0) {
        std::fprintf(stderr, "vardel-cli failed: %s\n", cli.readAllStandardError().constData());
        return 1;
      }
      times.push_back(clock.nsecsElapsed() / 1e9);
      lines = int(cli.readAllStandardOutput().count('\n'));
    }
    std::printf(
        "vardel-cli journal --summary --by %s (%d lines), from the counts: median %.3f s, best "
        "%.3f s (goal < %.1f s)\n",
        by, lines, Median(times), *std::min_element(times.begin(), times.end()), GoalS);
  }
  if (!rowsToo) return 0;
  // The same calls reading the rows, as before the counts: a schema marked
  // older than the counts is summed up from its rows.
  QSqlDatabase owner = plant::Owner(server, "bench-rows");
  if (!Exec(owner, "UPDATE vardel_schema_version SET version = 7")) return 1;
  for (const char* by : {"day", "station", "code"}) {
    QProcess cli;
    cli.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-cli"),
              {"journal", "--summary", "--by", by});
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0) {
      std::fprintf(stderr, "vardel-cli failed: %s\n", cli.readAllStandardError().constData());
      return 1;
    }
    std::printf("vardel-cli journal --summary --by %s, from the rows (as before): %.1f s\n", by,
                clock.nsecsElapsed() / 1e9);
  }
  Exec(owner, "UPDATE vardel_schema_version SET version = 8");
  owner.close();
  return 0;
}
