// A unit's history in one question: `vardel-cli journal --unit SERIAL` over a
// shared journal of ten million records on a PostgreSQL 15 server the
// benchmark starts itself (as the journal's tests do; needs root), the whole
// call from start to exit (goal: under 1 s). The records are made by one
// INSERT ... SELECT FROM generate_series: a year of runs of 24 stations,
// about nine in ten units programmed once, one in ten tried again at once and
// one in a thousand programmed again half a year later, 40 operators, work
// orders of 5000 runs, every outcome. Then, for information, `--order` of
// one work order.
//
// Then the journal window's filter by a serial: the time from the last key
// of the serial typed until the table shows that unit's rows (goal: under
// 500 ms), over a local journal of LOCAL_RECORDS runs with logs of 0.9 KB
// (made by SQLite itself), and over the shared journal above.
//
//   bench_journal_unit [RECORDS] [LOCAL_RECORDS] [LOG_BYTES]
//   (10 000 000, 1 000 000 and 64 when not given; RECORDS 0: no server)

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/journal_window/journal_page_model.h"
#include "app/journal_window/journal_window.h"
#include "app/shared/platform_services.h"
#include "journal/local_journal.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/postgres_server.h"

namespace {

constexpr double CliGoalS = 1.0, WindowGoalMs = 500;

// Run i's unit: i itself, the run before it for a retry (i % 10 == 1), or
// for one in a thousand in the year's second half the unit of half a year
// before; its serial "7xxx-NNNNN".
#define VARDEL_UNIT(i, n)                                                                        \
  "(CASE WHEN " i " % 10 = 1 THEN " i " - 1 WHEN " i " % 997 = 3 AND " i " >= " n " / 2 THEN " i \
  " - " n " / 2 ELSE " i " END)"

qint64 UnitOf(qint64 i, qint64 n) {
  if (i % 10 == 1) return i - 1;
  if (i % 997 == 3 && i >= n / 2) return i - n / 2;
  return i;
}

QString SerialOf(qint64 unit) {
  return QStringLiteral("%1-%2").arg(7000 + unit / 100000).arg(unit % 100000, 5, 10, QChar('0'));
}

const char* const GenerateShared =
    "INSERT INTO vardel_runs (id, station, \"user\", program, version, started, ended, transport, "
    "target, device, image_path, image_size, image_sha256, type_label, type_code, override, "
    "outcome, code, stage, bytes_acknowledged, attempt, log, unit_serial, \"operator\", "
    "work_order, confirmation) "
    "SELECT CAST(md5(CAST(i AS text)) AS uuid), 'station-' || (i % 24), 'op', 'vardel-cli', '1.0', "
    "timestamptz '2024-01-01 00:00:00+00' + i * (interval '1 year' / ?), "
    "timestamptz '2024-01-01 00:00:05+00' + i * (interval '1 year' / ?), "
    "'lan', '10.0.' || (i % 24) || '.' || (i % 250) || ':2101', NULL, "
    "'/fw/image-' || (i / 1000000) || '.bin', 65536, lpad(to_hex(i / 1000000), 64, '0'), 'VQN1', "
    "'51', false, "
    "CASE i % 20 WHEN 7 THEN 'failed' WHEN 8 THEN 'stopped' WHEN 9 THEN 'no-echo-reply' "
    "ELSE 'succeeded' END, "
    "CASE i % 20 WHEN 7 THEN 9 WHEN 8 THEN 50 WHEN 9 THEN NULL ELSE 0 END, "
    "'done', 65536, 1 + CAST(i % 10 = 1 AS integer), repeat('x', ?), "
    "(7000 + " VARDEL_UNIT("i", "?") " / 100000) || '-' || lpad(CAST(" VARDEL_UNIT(
        "i", "?") " % 100000 AS text), 5, '0'), "
    "'operator-' || (i / 480 % 40), 'WO-' || (i / 5000), "
    "CASE WHEN i % 20 = 0 THEN 'unconfirmed' WHEN i % 20 < 7 THEN 'confirmed 3.1' END "
    "FROM generate_series(0, ? - 1) AS i";

const char* const GenerateLocal = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?)
INSERT INTO runs (id, station, "user", program, version, started, ended, transport, target,
                  device, image_path, image_size, image_sha256, type_label, type_code, override,
                  outcome, code, stage, bytes_acknowledged, attempt, log, pending_send,
                  unit_serial, "operator", work_order, confirmation)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'station-' || (i % 8), 'op', 'vardel-cli', '1.0',
       strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (i * 30) || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (i * 30 + 5) || ' seconds'),
       'lan', '10.0.' || (i % 4) || '.' || (i % 250) || ':2101', NULL,
       '/fw/image-' || (i % 3) || '.bin', 65536, printf('%064x', i % 3), 'VQN1', '51', 0,
       CASE i % 10 WHEN 7 THEN 'failed' ELSE 'succeeded' END,
       CASE i % 10 WHEN 7 THEN 9 ELSE 0 END, 'done', 65536, 1, printf('%.*c', 900, 'x'), 0,
       printf('%d-%05d', 7000 + )" VARDEL_UNIT("i", "?") R"( / 100000, )" VARDEL_UNIT(
    "i", "?") R"( % 100000),
       'operator-' || (i / 480 % 40), 'WO-' || (i / 5000), 'confirmed 3.1'
FROM n)";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class TQuietBoxes : public IMessageBoxPresenter {
 public:
  int Show(QMessageBox::Icon, const QString&, const QString& text) override {
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
    return 0;
  }
  QMessageBox::StandardButton Ask(const QString&, const QString&, const QString&,
                                  const QString&) override {
    return QMessageBox::No;
  }
  void WithdrawQuestion() override {}
};

// `vardel-cli ARGS` from start to exit, the median of five, and its lines.
double CliSeconds(const QProcessEnvironment& env, const QStringList& args, int* lines) {
  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    QProcess cli;
    cli.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-cli"), args);
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0) {
      std::fprintf(stderr, "vardel-cli %s failed: %s\n", qPrintable(args.join(' ')),
                   cli.readAllStandardError().constData());
      return -1;
    }
    times.push_back(double(clock.nsecsElapsed()) / 1e9);
    *lines = int(cli.readAllStandardOutput().count('\n'));
  }
  return Median(times);
}

// The serial typed into the window's filter as keys: the time from the last
// key until the table shows `runs` rows, all of that unit. -1 when it never
// did within a minute.
double WindowShows(TJournalWindow& window, const QString& serial, int runs) {
  const QAbstractItemModel* model = window.table->model();
  window.filterEdit->clear();
  QTest::qWait(JournalFilterPauseMs * 2);
  QTest::keyClicks(window.filterEdit, serial);
  QElapsedTimer clock;
  clock.start();
  const auto shown = [&] {
    if (window.Reading() || model->rowCount() != runs) return false;
    for (int row = 0; row < runs; ++row)
      if (model->data(model->index(row, TJournalPageModel::SerialColumn)).toString() != serial)
        return false;
    return true;
  };
  return QTest::qWaitFor(shown, 60000) ? clock.nsecsElapsed() / 1e6 : -1;
}

void MeasureWindow(TJournalWindow& window, const QString& what, const std::vector<QString>& serials,
                   const std::vector<int>& runs) {
  std::vector<double> times;
  for (size_t i = 0; i < serials.size(); ++i) {
    const double ms = WindowShows(window, serials[i], runs[i]);
    if (ms < 0) {
      std::printf("window over %s: the rows of %s were never shown (MISSED)\n", qPrintable(what),
                  qPrintable(serials[i]));
      return;
    }
    times.push_back(ms);
  }
  std::printf(
      "window over %s: a serial typed, its rows shown after median %.0f ms, max %.0f ms (goal < "
      "%.0f ms; the filter waits %d ms for typing to pause)\n",
      qPrintable(what), Median(times), *std::max_element(times.begin(), times.end()), WindowGoalMs,
      JournalFilterPauseMs);
}

// The units measured: one programmed once, one tried again at once, one
// programmed again half a year later; with their runs.
std::vector<QString> Serials(qint64 n, std::vector<int>* runs) {
  std::vector<qint64> units{n / 30 * 10, n / 40 * 10 + 4};
  for (qint64 i = n / 2 + 10; i < n; ++i)
    if (i % 997 == 3 && i % 10 != 1 && UnitOf(i, n) % 10 == 4) {
      units.push_back(UnitOf(i, n));
      break;
    }
  std::vector<QString> serials;
  for (qint64 unit : units) {
    int count = 0;
    for (qint64 i : {unit, unit + 1, unit + n / 2})
      if (i < n && UnitOf(i, n) == unit) ++count;
    serials.push_back(SerialOf(unit));
    runs->push_back(count);
  }
  return serials;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const qint64 records = args.size() > 1 ? args[1].toLongLong() : 10000000;
  const qint64 localRecords = args.size() > 2 ? args[2].toLongLong() : 1000000;
  const int logBytes = args.size() > 3 ? args[3].toInt() : 64;
  QTemporaryDir dir;
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
  const QString localPath = dir.path() + "/data/Telmar/Vardel/journal.sqlite";
  TQuietBoxes boxes;

  if (localRecords > 0) {
    {
      TLocalJournal journal(localPath);
      if (!journal.OpenForWriting()) {
        std::fprintf(stderr, "%s\n", qPrintable(journal.Error()));
        return 1;
      }
      QElapsedTimer clock;
      clock.start();
      QSqlQuery query(journal.Database());
      if (!query.exec("BEGIN") || !query.prepare(QString::fromLatin1(GenerateLocal))) return 1;
      query.addBindValue(localRecords);
      for (int i = 0; i < 4; ++i) query.addBindValue(localRecords);
      if (!query.exec() || !query.exec("COMMIT")) {
        std::fprintf(stderr, "generate: %s\n", qPrintable(query.lastError().text()));
        return 1;
      }
      std::printf("local journal: generated %lld records (logs of 900 bytes) in %.1f s\n",
                  localRecords, clock.elapsed() / 1000.0);
    }
    std::vector<int> runs;
    const std::vector<QString> serials = Serials(localRecords, &runs);
    TJournalWindow window(localPath, boxes, nullptr);
    window.show();
    MeasureWindow(window, QStringLiteral("a local journal of %1 records").arg(localRecords),
                  serials, runs);
  }

  if (records <= 0) return 0;
  TPostgresServer server;
  if (!server.Problem().isEmpty()) {
    std::printf("PostgreSQL: not measured (%s)\n", qPrintable(server.Problem()));
    return 0;
  }
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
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
    // A connection of the benchmark's own: the stations' statement time-out
    // would end the generation.
    QSqlDatabase owner = SqlConnections::Add("QPSQL", "bench-owner");
    owner.setHostName(server.Host());
    owner.setPort(server.Port());
    owner.setUserName("vardel");
    owner.setDatabaseName("postgres");
    QSqlQuery query(owner);
    QElapsedTimer clock;
    clock.start();
    if (!owner.open() || !query.prepare(QString::fromLatin1(GenerateShared))) {
      std::fprintf(stderr, "PostgreSQL: %s\n",
                   qPrintable(owner.lastError().text() + query.lastError().text()));
      return 1;
    }
    query.addBindValue(records);
    query.addBindValue(records);
    query.addBindValue(logBytes);
    for (int i = 0; i < 4; ++i) query.addBindValue(records);
    query.addBindValue(records);
    if (!query.exec() || !query.exec("VACUUM ANALYZE vardel_runs")) {
      std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(query.lastError().text()));
      return 1;
    }
    std::printf("PostgreSQL: generated %lld records (logs of %d bytes) in %.1f s\n", records,
                logBytes, clock.elapsed() / 1000.0);
    owner.close();
  }
  SqlConnections::Remove("bench-owner");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.insert("VARDEL_JOURNAL", url->Text());
  std::vector<int> runs;
  const std::vector<QString> serials = Serials(records, &runs);
  std::vector<double> unitTimes;
  for (size_t i = 0; i < serials.size(); ++i) {
    for (const QStringList& form : {QStringList{}, QStringList{"--json"}}) {
      int lines = 0;
      const double s = CliSeconds(env, QStringList{"journal", "--unit", serials[i]} + form, &lines);
      if (s < 0) return 1;
      const int expected = runs[i] + (form.isEmpty() ? 1 : 0);
      std::printf("vardel-cli journal --unit %s %s(%d lines%s): median %.3f s (goal < %.1f s)\n",
                  qPrintable(serials[i]), qPrintable(form.join(' ') + (form.isEmpty() ? "" : " ")),
                  lines, lines == expected ? "" : ", NOT AS GENERATED", s, CliGoalS);
      unitTimes.push_back(s);
    }
  }
  std::printf("journal --unit over %lld shared records: worst median %.3f s (goal < %.1f s)\n",
              records, *std::max_element(unitTimes.begin(), unitTimes.end()), CliGoalS);
  int lines = 0;
  const double order = CliSeconds(env, {"journal", "--order", "WO-1000", "--csv"}, &lines);
  if (order >= 0)
    std::printf("vardel-cli journal --order WO-1000 --csv (%d lines): median %.3f s\n", lines,
                order);

  TJournalWindow window(localPath, boxes, nullptr);
  window.show();
  window.UseJournal(*url);
  MeasureWindow(window, QStringLiteral("the shared journal of %1 records").arg(records), serials,
                runs);
  window.UseJournal(std::nullopt);
  return 0;
}
