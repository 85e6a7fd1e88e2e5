// `vardel-cli journal --verify` over an untouched local journal of 100 000
// generated runs (four stations, each run with a log of about 0.9 KB),
// against a goal of 2 s: the check in this process (the median of three),
// and the whole command as a user runs it. The journal is made once in a
// temporary folder that the command sees as the user's data folder; no
// shared journal is in force. Then the same records sent to a shared journal
// on a PostgreSQL server of the benchmark's own (as the journal's tests start
// it) and checked there; `bench_journal_verify local` leaves that out.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "journal/local_journal.h"
#include "journal/record_chain.h"
#include "journal/shared_journal.h"
#include "support/postgres_server.h"

namespace {

// Builds a journal with TLocalJournal::Insert(), runs VerifyChains() on it in this process and
// again through vardel-cli, then sends the same rows to PostgreSQL and verifies them there. An
// in-process round counts only if the chains hold and cover all the records, so a check that
// passed over some rows can't pose as a fast one. The exit code carries the verdict: 0 only if the
// measured times used for it are under the goal. Without a server the local times alone decide.
constexpr int Records = 100000;
// Records must be a multiple of this, since MakeJournal() writes whole batches: 100000 / 2000 is
// 50 calls. A batch of 3000 would make 34 calls and 102000 records, and the comparison with
// Records would then fail.
constexpr int Batch = 2000;
constexpr double GoalS = 2.0;

// Adds block lines until the joined text reaches 860 characters, then the closing line. The block
// number is the count of lines so far, so it starts at 3: for n = 0 the blocks run from 3 to 23
// and the log has 898 characters.
QString LogOf(int n) {
  QStringList lines{QStringLiteral("Connecting to 192.168.1.%1:2101...").arg(n % 250),
                    QStringLiteral("Reading device type..."),
                    QStringLiteral("Device type: DISPLAY (0x0102)")};
  while (lines.join('\n').size() < 860)
    lines << QStringLiteral("Sending data... block %1 acknowledged").arg(lines.size());
  lines << QStringLiteral("Programming finished");
  return lines.join('\n');
}

// All but the random id follows from n: 20 gives station-0, failed with code 9, started 400 s
// after first and ended 15 s later. The Z in the time format is plain text, so first must be in
// UTC for the stamps to be true. The image hash is one letter from a to f repeated 64 times, which
// keeps it valid hex.
TRunRecord RecordOf(int n, const QDateTime& first) {
  TRunRecord r;
  r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  r.station = QStringLiteral("station-%1").arg(n % 4);
  r.user = QStringLiteral("line");
  r.program = QStringLiteral("vardel-cli");
  r.version = QStringLiteral("1.0.0");
  r.started = first.addSecs(n * 20).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.ended = first.addSecs(n * 20 + 15).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.transport = QStringLiteral("lan");
  r.target = QStringLiteral("192.168.1.%1:2101").arg(n % 250);
  r.imagePath = QStringLiteral("/srv/images/display-%1.bin").arg(n % 7);
  r.imageSize = 524288;
  r.imageSha256 = QString(64, QLatin1Char('a' + n % 6));
  r.typeLabel = QStringLiteral("DISPLAY");
  r.typeCode = QStringLiteral("0102");
  r.outcome = n % 10 == 0 ? QStringLiteral("failed") : QStringLiteral("succeeded");
  r.code = n % 10 == 0 ? 9 : 0;
  r.stage = QStringLiteral("done");
  r.bytesAcknowledged = 524288;
  r.log = LogOf(n);
  return r;
}

// Records go in by rising n, so the order of insertion is also the order of their start times.
bool MakeJournal(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  TLocalJournal journal(path);
  const QDateTime first(QDate(2026, 1, 5), QTime(6, 0), Qt::UTC);
  for (int start = 0; start < Records; start += Batch) {
    std::vector<TRunRecord> batch;
    for (int n = start; n < start + Batch; ++n) batch.push_back(RecordOf(n, first));
    if (!journal.Insert(batch, false)) {
      std::fprintf(stderr, "%s\n", qPrintable(journal.Error()));
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir home;
  const QString data = home.path() + QStringLiteral("/data");
  const QString path = data + QStringLiteral("/Telmar/Vardel/journal.sqlite");
  QElapsedTimer made;
  made.start();
  if (!MakeJournal(path)) return 1;
  std::printf("journal of %d records made in %.1f s\n", Records, made.elapsed() / 1000.0);

  std::vector<double> seconds;
  for (int round = 0; round < 3; ++round) {
    // A new journal object each round, opened after the timer starts, so every sample includes the
    // opening.
    TLocalJournal local(path);
    QString why;
    QElapsedTimer timer;
    timer.start();
    // The padding makes rowids sort as text the way they do as numbers: 9 and 10 become 20
    // characters each, where plain '10' would sort before '9'. Twenty places hold any 64-bit
    // rowid.
    const auto report =
        local.OpenForReading()
            ? VerifyChains(local, QStringLiteral("substr('00000000000000000000' || rowid, -20)"),
                           &why)
            : std::nullopt;
    seconds.push_back(timer.nsecsElapsed() / 1e9);
    if (!report || !report->Holds() || report->chained != Records) {
      std::fprintf(stderr, "the journal did not verify: %s\n", qPrintable(why));
      return 1;
    }
  }
  // From here on index 1 is the median and index 2 the maximum, which holds only for three rounds.
  std::sort(seconds.begin(), seconds.end());

  QProcess cli;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), data);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
  env.remove(QStringLiteral("VARDEL_JOURNAL"));
  cli.setProcessEnvironment(env);
  QElapsedTimer timer;
  timer.start();
  cli.start(QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-cli"),
            {QStringLiteral("journal"), QStringLiteral("--verify")});
  if (!cli.waitForFinished(120000) || cli.exitCode() != 0) {
    std::fprintf(stderr, "vardel-cli journal --verify failed: %s\n",
                 cli.readAllStandardError().constData());
    return 1;
  }
  // Read before the output is printed; unlike the checks in process, this is a single sample.
  const double command = timer.nsecsElapsed() / 1e9;
  std::printf("verify in process: median %.3f s, max %.3f s\n", seconds[1], seconds[2]);
  std::printf("vardel-cli journal --verify: %.3f s (goal < %.1f s)\n", command, GoalS);
  std::printf("%s", cli.readAllStandardOutput().constData());
  bool met = command < GoalS && seconds[1] < GoalS;
  if (app.arguments().contains(QStringLiteral("local"))) return met ? 0 : 1;

  TPostgresServer server;
  if (!server.Problem().isEmpty()) {
    std::printf("PostgreSQL: not measured (%s)\n", qPrintable(server.Problem()));
    return met ? 0 : 1;
  }
  // Must be set before the first connection, as libpq looks it up when connecting.
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  QString error;
  const auto url = ParseJournalUrl(server.Url(), &error);
  {
    TLocalJournal local(path);
    if (!local.OpenForWriting()) return 1;
    // Marks each row as waiting, so that SendWaitingRecords() has the whole journal to send.
    // Should this fail, the count compared below would fall short.
    QSqlQuery(local.Database()).exec(QStringLiteral("UPDATE runs SET pending_send = 1"));
    QElapsedTimer sent;
    sent.start();
    const auto count = SendWaitingRecords(local, *url, &error);
    // An empty optional also compares unequal to Records, so a failed send and a short one both
    // end here, and count can be dereferenced afterwards.
    if (count != Records) {
      std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(error));
      return 1;
    }
    std::printf("PostgreSQL: %d records sent in %.1f s\n", *count, sent.elapsed() / 1000.0);
  }
  std::vector<double> shared;
  for (int round = 0; round < 3; ++round) {
    TSharedJournal journal(*url);
    QString why;
    QElapsedTimer timer;
    timer.start();
    // The dialect's text form of the started column takes the place of the padded rowid. The
    // records start 20 s apart, so no two share a start time.
    const auto report =
        journal.Open()
            ? VerifyChains(journal, TSharedJournal::SqlDialect().stampText.arg("started"), &why)
            : std::nullopt;
    shared.push_back(timer.nsecsElapsed() / 1e9);
    if (!report || !report->Holds() || report->chained != Records) {
      // If Open() failed, VerifyChains() never ran and why is empty; the journal's own error then
      // tells the cause.
      std::fprintf(stderr, "the shared journal did not verify: %s\n",
                   qPrintable(why + journal.Error()));
      return 1;
    }
  }
  std::sort(shared.begin(), shared.end());
  std::printf("shared journal verify: median %.3f s, max %.3f s (goal < %.1f s)\n", shared[1],
              shared[2], GoalS);
  // The shared median can only turn the verdict to a miss, never make up for a slow local check.
  met = met && shared[1] < GoalS;
  return met ? 0 : 1;
}
