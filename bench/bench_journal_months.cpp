// The shared journal's layout by month at a plant's size, on a PostgreSQL
// server of the benchmark's own (as the journal's tests start it): a journal
// of the schema before it (one table) with a year of 30 stations' records,
// written by plain SQL (1 000 000 unless a number is given), upgraded in place
// by Init(); then its oldest six months archived (written, read back,
// compared, dropped) and restored. Each step's seconds and records a second,
// and the archive's size. Nothing here has a goal: it says what an
// administrator's step costs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

#include "journal/shared_archive.h"
#include "journal/shared_journal.h"
#include "support/postgres_server.h"

namespace {

qint64 Count(TSharedJournal& shared) {
  QSqlQuery query(shared.Database());
  return query.exec(QStringLiteral("SELECT count(*) FROM vardel_runs")) && query.next()
             ? query.value(0).toLongLong()
             : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
  TPostgresServer server;
  if (!server.Problem().isEmpty()) {
    std::printf("PostgreSQL: not measured (%s)\n", qPrintable(server.Problem()));
    return 1;
  }
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  QString error;
  const auto url = ParseJournalUrl(server.Url(), &error);
  {
    TSharedJournal shared(*url);
    if (shared.Init({}, PartitionedSharedSchema - 1) != PartitionedSharedSchema - 1) {
      std::fprintf(stderr, "%s\n", qPrintable(shared.Error()));
      return 1;
    }
    QSqlQuery fill(shared.Database());
    QElapsedTimer timer;
    timer.start();
    // A year of 2025 evenly, 30 stations, a log of about 300 bytes.
    if (!fill.exec(QStringLiteral("SET statement_timeout = 0")) ||
        !fill.exec(QStringLiteral(
                       "INSERT INTO vardel_runs (id, station, \"user\", program, version, started, "
                       "ended, transport, target, image_path, image_size, image_sha256, override, "
                       "outcome, code, stage, bytes_acknowledged, attempt, log) SELECT "
                       "md5(n::text)::uuid, 'station-' || (n %% 30), 'op', 'vardel', '1', t, t + "
                       "interval '41 seconds', 'lan', '10.0.' || (n %% 200) || '.' || (n %% 250) "
                       "|| ':2101', '/fw/a.bin', 65536, repeat('a', 64), false, CASE WHEN n %% 20 "
                       "= 0 THEN 'failed' ELSE 'succeeded' END, CASE WHEN n %% 20 = 0 THEN 14 ELSE "
                       "0 END, 'done', 65536, 1, repeat('Sending data... block acknowledged' || "
                       "chr(10), 8) FROM (SELECT n, timestamptz '2025-01-01 00:00:00+00' + n * "
                       "(interval '365 days' / %1) AS t FROM generate_series(0, %1 - 1) n) s")
                       .arg(records)
                       .replace(QStringLiteral("%%"), QStringLiteral("%")))) {
      std::fprintf(stderr, "filling: %s\n", qPrintable(SqlErrorText(fill.lastError())));
      return 1;
    }
    std::printf("filled %lld records by SQL in %.1f s\n", records, timer.elapsed() / 1000.0);
  }
  TSharedJournal shared(*url);
  QElapsedTimer timer;
  timer.start();
  int lines = 0;
  if (shared.Init([&lines](const QString&) { ++lines; }) != SharedSchemaVersion) {
    std::fprintf(stderr, "upgrade: %s\n", qPrintable(shared.Error()));
    return 1;
  }
  double s = timer.elapsed() / 1000.0;
  std::printf("upgrade in place (--init): %.1f s, %.0f records/s, %d progress lines, %lld after\n",
              s, records / s, lines, Count(shared));

  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/archive.jsonl.gz");
  timer.restart();
  const auto archived = ArchiveSharedMonths(shared, QDate(2025, 7, 1), file, {}, &error);
  s = timer.elapsed() / 1000.0;
  if (!archived) {
    std::fprintf(stderr, "archive: %s\n", qPrintable(error));
    return 1;
  }
  std::printf(
      "archive of 6 months (%lld records): %.1f s, %.0f records/s, file %.1f MB, %lld "
      "left\n",
      archived->records, s, archived->records / s, QFileInfo(file).size() / 1e6, Count(shared));
  timer.restart();
  const auto restored = RestoreSharedArchive(shared, file, {}, &error);
  s = timer.elapsed() / 1000.0;
  if (!restored) {
    std::fprintf(stderr, "restore: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("restore: %lld records in %.1f s, %.0f records/s, %lld after\n", restored->restored,
              s, restored->restored / s, Count(shared));
  return Count(shared) == records ? 0 : 1;
}
