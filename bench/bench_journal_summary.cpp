// `vardel-cli journal --summary --by day` over a local journal of a million
// records (goal: under 1 s). The records are made by one INSERT ... WITH
// RECURSIVE in SQLite itself: a year of runs 30 s apart, eight stations,
// every outcome, later attempts, failure codes and logs of about 0.9 KB (the
// summary must never read them). Timed: the summary statement on an open
// connection, and the whole vardel-cli call from start to exit.
//
// Then, for information, the same summary from a shared journal on a
// PostgreSQL 15 server the benchmark starts itself (as the journal's tests
// do; needs root), the records made by one INSERT ... SELECT FROM
// generate_series.
//
//   bench_journal_summary [RECORDS] [LOG_BYTES] [PG_RECORDS]   (PG_RECORDS 0: no server)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "journal/journal_summary.h"
#include "journal/local_journal.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/postgres_server.h"

namespace {

// Fills a SQLite journal in a temporary directory, times Summarize() on it in this process, then
// times vardel-cli as a child process over the same file. The second half repeats the in-process
// timing on PostgreSQL, with rows built from the row number i in much the same way. Each stage
// needs the one before it: the local rows must be committed before the child reads them, and
// Init() must have made vardel_runs before it is filled. The goal is only printed, so a slow run
// still exits with 0; 1 means that a step failed.
constexpr double GoalS = 1.0;

// Every value comes from i, so two runs make the same rows. For i = 17: station-1, started 510 s
// into 2024, failed with code 9 + 17 % 3 = 11, attempt 1; i = 14 gives attempt 2, since SQLite's
// comparison i % 7 = 0 counts as 1. Row 0 comes before the bound is tested, so a count of 0 still
// makes one row.
const char* const Generate = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?)
INSERT INTO runs (id, station, "user", program, version, started, ended, transport, target,
                  device, image_path, image_size, image_sha256, type_label, type_code, override,
                  outcome, code, stage, bytes_acknowledged, attempt, log, pending_send)
SELECT printf('%08x-0000-4000-8000-%012x', i, i),
       'station-' || (i % 8), 'op', 'vardel-cli', '1.0',
       strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (i * 30) || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (i * 30 + 4 + i % 17) || '.' || (i % 1000) || ' seconds'),
       'lan', '10.0.' || (i % 4) || '.' || (i % 250) || ':2101', NULL,
       '/fw/image-' || (i % 3) || '.bin', 65536, printf('%064x', i % 3), 'VQN1', '51', 0,
       CASE i % 10 WHEN 7 THEN 'failed' WHEN 8 THEN 'stopped' WHEN 9 THEN 'no-echo-reply' ELSE 'succeeded' END,
       CASE i % 10 WHEN 7 THEN 9 + (i % 3) WHEN 8 THEN 50 WHEN 9 THEN NULL ELSE 0 END,
       'done', 65536, 1 + (i % 7 = 0), printf('%.*c', ?, 'x'), 0
FROM n)";

// PostgreSQL won't add a boolean to an integer, hence the cast in the attempt column. The md5 of i
// has 32 hex digits, just what a uuid takes, and stays the same from run to run. generate_series
// includes its upper end, so the count is lowered by one.
const char* const GenerateShared = R"(
INSERT INTO vardel_runs (id, station, "user", program, version, started, ended, transport, target,
                         device, image_path, image_size, image_sha256, type_label, type_code, override,
                         outcome, code, stage, bytes_acknowledged, attempt, log)
SELECT CAST(md5(CAST(i AS text)) AS uuid), 'station-' || (i % 8), 'op', 'vardel-cli', '1.0',
       timestamptz '2024-01-01 00:00:00+00' + i * interval '30 seconds',
       timestamptz '2024-01-01 00:00:00+00' + (i * 30 + 4 + i % 17) * interval '1 second'
           + (i % 1000) * interval '1 millisecond',
       'lan', '10.0.' || (i % 4) || '.' || (i % 250) || ':2101', NULL,
       '/fw/image-' || (i % 3) || '.bin', 65536, lpad(to_hex(i % 3), 64, '0'), 'VQN1', '51', false,
       CASE i % 10 WHEN 7 THEN 'failed' WHEN 8 THEN 'stopped' WHEN 9 THEN 'no-echo-reply' ELSE 'succeeded' END,
       CASE i % 10 WHEN 7 THEN 9 + (i % 3) WHEN 8 THEN 50 WHEN 9 THEN NULL ELSE 0 END,
       'done', 65536, 1 + CAST(i % 7 = 0 AS integer), repeat('x', ?)
FROM generate_series(0, ? - 1) AS i)";

// Sorts its own copy, so the caller's samples keep their order. Five samples give index 2, the
// middle one; an even number would give the upper of the two middle ones. The vector must not be
// empty, as there would be no element 0 to return.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // toInt() turns text that is not a number into 0, and does not fall back to the default.
  const int records = args.size() > 1 ? args[1].toInt() : 1000000;
  const int logBytes = args.size() > 2 ? args[2].toInt() : 900;
  QTemporaryDir dir;
  // Must be the place where vardel-cli looks under the XDG_DATA_HOME set further down; with
  // another path the child would not read the rows made here.
  const QString path = dir.path() + "/data/Telmar/Vardel/journal.sqlite";
  {
    TLocalJournal journal(path);
    if (!journal.OpenForWriting()) {
      std::fprintf(stderr, "%s\n", qPrintable(journal.Error()));
      return 1;
    }
    QElapsedTimer clock;
    clock.start();
    QSqlQuery query(journal.Database());
    if (!query.exec("BEGIN") || !query.prepare(QString::fromLatin1(Generate))) return 1;
    // Values are bound in the order of the question marks in the text: the row count in WITH comes
    // before the log size.
    query.addBindValue(records);
    query.addBindValue(logBytes);
    // COMMIT runs only after a successful INSERT, and its time is part of the generation time
    // printed below.
    if (!query.exec() || !query.exec("COMMIT")) {
      std::fprintf(stderr, "generate: %s\n", qPrintable(query.lastError().text()));
      return 1;
    }
    std::printf("generated %d records (logs of %d bytes) in %.1f s\n", records, logBytes,
                double(clock.elapsed()) / 1000.0);
  }

  std::vector<double> statement, cli;
  std::size_t groups = 0;
  {
    // One object serves all five rounds, so work that only the first call has to do, such as
    // filling SQLite's page cache, weighs on one sample and hardly moves the median.
    TLocalJournal journal(path);
    for (int round = 0; round < 5; ++round) {
      QElapsedTimer clock;
      clock.start();
      QString error;
      const auto rows = Summarize(journal, {}, TSummaryBy::Day, &error);
      statement.push_back(double(clock.nsecsElapsed()) / 1e9);
      if (!rows) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
      }
      groups = rows->size();
    }
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  // The variable would point the child at a shared journal, if the caller's environment has one
  // set, and the local file would go unmeasured.
  env.remove("VARDEL_JOURNAL");
  int lines = 0;
  for (int round = 0; round < 5; ++round) {
    QProcess cliProcess;
    cliProcess.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    cliProcess.start(QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-cli"),
                     {"journal", "--summary", "--by", "day"});
    // waitForFinished() is also false when the program could not be started, so a vardel-cli that
    // was not built ends here too.
    if (!cliProcess.waitForFinished(120000) || cliProcess.exitCode() != 0) {
      std::fprintf(stderr, "vardel-cli failed: %s\n",
                   cliProcess.readAllStandardError().constData());
      return 1;
    }
    // The clock is read before the output is counted, which keeps the benchmark's own work out of
    // the sample.
    cli.push_back(double(clock.nsecsElapsed()) / 1e9);
    lines = cliProcess.readAllStandardOutput().count('\n');
  }
  std::printf("summary by day, %zu groups: statement median %.3f s (min %.3f s)\n", groups,
              Median(statement), *std::min_element(statement.begin(), statement.end()));
  std::printf("vardel-cli journal --summary --by day (%d lines): median %.3f s (goal < %.1f s)\n",
              lines, Median(cli), GoalS);

  // Without a third argument the server gets as many records as the local journal.
  const int sharedRecords = args.size() > 3 ? args[3].toInt() : records;
  if (sharedRecords <= 0) return 0;
  TPostgresServer server;
  // A machine without a usable server is no failure: the local figures are already printed, so the
  // exit code is 0.
  if (!server.Problem().isEmpty()) {
    std::printf("PostgreSQL: not measured (%s)\n", qPrintable(server.Problem()));
    return 0;
  }
  // libpq reads PGPASSFILE when it connects, so this has to come before Init() and owner.open().
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  QString error;
  const auto url = ParseJournalUrl(server.Url(), &error);
  TSharedJournal shared(*url);
  if (!shared.Init()) {
    std::fprintf(stderr, "%s\n", qPrintable(shared.Error()));
    return 1;
  }
  {
    // A connection of the benchmark's own: the stations' statement time-out
    // would end the generation.
    QSqlDatabase owner = SqlConnections::Add("QPSQL", "bench-owner");
    owner.setHostName(server.Host());
    owner.setPort(server.Port());
    owner.setUserName("vardel");
    owner.setDatabaseName("postgres");
    // No BEGIN is sent on this connection, unlike the local one: PostgreSQL refuses VACUUM inside
    // a transaction block.
    QSqlQuery query(owner);
    QElapsedTimer clock;
    clock.start();
    if (!owner.open() || !query.prepare(QString::fromLatin1(GenerateShared))) {
      // Either the connection or the statement may have failed, so both error texts are joined.
      std::fprintf(stderr, "PostgreSQL: %s\n",
                   qPrintable(owner.lastError().text() + query.lastError().text()));
      return 1;
    }
    // The log size goes first here, the reverse of the local statement. Swapped, the defaults
    // would ask for 900 rows with logs of a million characters each.
    query.addBindValue(logBytes);
    query.addBindValue(sharedRecords);
    // VACUUM sets the visibility map that lets the summary read the index alone.
    if (!query.exec() || !query.exec("VACUUM ANALYZE vardel_runs")) {
      std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(query.lastError().text()));
      return 1;
    }
    std::printf("PostgreSQL: generated %d records in %.1f s\n", sharedRecords,
                double(clock.elapsed()) / 1000.0);
    owner.close();
  }
  // Qt wants no QSqlDatabase or QSqlQuery still using a connection when it is removed; the block
  // above has ended both.
  SqlConnections::Remove("bench-owner");
  std::vector<double> sharedTimes;
  for (int round = 0; round < 5; ++round) {
    QElapsedTimer clock;
    clock.start();
    const auto rows = Summarize(shared, {}, TSummaryBy::Day, &error);
    sharedTimes.push_back(double(clock.nsecsElapsed()) / 1e9);
    if (!rows) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    // Reuses the variable of the local half, whose number is already printed.
    groups = rows->size();
  }
  std::printf("PostgreSQL summary by day, %d records, %zu groups: median %.3f s (min %.3f s)\n",
              sharedRecords, groups, Median(sharedTimes),
              *std::min_element(sharedTimes.begin(), sharedTimes.end()));
  return 0;
}
