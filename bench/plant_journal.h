#pragma once
// A plant's year in the shared journal, written by plain SQL so that the
// counts' trigger is what counts them: 30 stations, each with its image and
// device type, runs evenly over the year up to now, 85 % succeeded in 15 to
// 21 s, failures with three codes, stops, no-echo replies and one run in
// nine a later attempt; logs of LOG_BYTES. One statement a million rows (a
// station's sending is one a batch; the trigger counts each statement's rows
// at once).

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <cstdio>

#include "journal/sql_connections.h"
#include "support/postgres_server.h"

namespace plant {

// %1 the first run's number, %2 the last's + 1, %3 all the runs, %4 the log's bytes.
inline const char* const FillSql = R"(
INSERT INTO vardel_runs (id, station, "user", program, version, started, ended, transport, target,
                         device, image_path, image_size, image_sha256, type_label, type_code, override,
                         outcome, code, stage, bytes_acknowledged, attempt, log)
SELECT CAST(md5('plant' || i) AS uuid), 'station-' || lpad(CAST(i % 30 AS text), 2, '0'), 'op',
       'vardel', '1.0', t, t + (15000 + i * 104729 % 6000) * interval '1 millisecond',
       'lan', '10.0.' || (i % 30) || '.' || (i / 30 % 250) || ':2101', NULL,
       '/srv/firmware/image-' || (i % 30 % 3) || '.bin', 65536, lpad(to_hex(i % 30 % 3), 64, '0'),
       'VQN' || (i % 30 % 3), '5' || (i % 30 % 3), false,
       CASE WHEN h < 850 THEN 'succeeded' WHEN h < 920 THEN 'failed' WHEN h < 960 THEN 'stopped'
            WHEN h < 990 THEN 'no-echo-reply' ELSE 'not-started' END,
       CASE WHEN h < 850 THEN 0 WHEN h < 920 THEN 9 + h % 3 WHEN h < 960 THEN 50 END,
       'done', 65536, 1 + CAST(i * 31 % 9 = 0 AS integer), repeat('x', %4)
FROM (SELECT i, (i * 7919 + 13) % 1000 AS h,
             date_trunc('hour', now()) - interval '365 days'
                 + i * (interval '365 days' / %3) AS t
      FROM generate_series(CAST(%1 AS bigint), %2 - 1) AS i) AS g)";

// A connection of the benchmark's own, without a station's time-outs.
inline QSqlDatabase Owner(const TPostgresServer& server, const QString& name) {
  QSqlDatabase owner = SqlConnections::Add("QPSQL", name);
  owner.setHostName(server.Host());
  owner.setPort(server.Port());
  owner.setUserName("vardel");
  owner.setDatabaseName("postgres");
  owner.open();
  return owner;
}

// The runs from..to of `total` in statements of a million; the seconds taken,
// or a negative number after printing why.
inline double Fill(QSqlDatabase& owner, qint64 from, qint64 to, qint64 total, int logBytes) {
  QElapsedTimer clock;
  clock.start();
  QSqlQuery query(owner);
  for (qint64 start = from; start < to; start += 1000000) {
    const qint64 end = std::min(to, start + 1000000);
    if (!query.exec(QString::fromLatin1(FillSql).arg(start).arg(end).arg(total).arg(logBytes))) {
      std::fprintf(stderr, "fill: %s\n", qPrintable(query.lastError().text()));
      return -1;
    }
    std::fprintf(stderr, "  %lld of %lld rows, %.0f s\n", static_cast<long long>(end),
                 static_cast<long long>(to), clock.elapsed() / 1000.0);
  }
  return clock.elapsed() / 1000.0;
}

}  // namespace plant
