// `vardel-cli journal` over a local journal of 100 000 generated runs, each
// with a log of about 0.9 KB: the peak memory of the newest 20 as a table
// and of every record as CSV and as JSON, against a goal of 50 MiB each.
// The journal is made once in a temporary folder that the calls see as the
// user's data folder; no shared journal is in force. Needs /usr/bin/time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <vector>

#include "journal/local_journal.h"

namespace {

constexpr int Records = 100000;
constexpr int Batch = 2000;
constexpr double GoalMiB = 50.0;

QString Tool(const char* name) { return QStringLiteral(VARDEL_BINARY_DIR "/tools/") + name; }

// About 0.9 KB of lines as a run's panel shows them.
QString LogOf(int n) {
  QStringList lines{QStringLiteral("Connecting to 192.168.1.%1:2101...").arg(n % 250),
                    QStringLiteral("Reading device type..."),
                    QStringLiteral("Device type: DISPLAY (0x0102)")};
  while (lines.join('\n').size() < 860)
    lines << QStringLiteral("Sending data... block %1 acknowledged").arg(lines.size());
  lines << QStringLiteral("Programming finished");
  return lines.join('\n');
}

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

struct TCall {
  int exitCode = -1;
  double seconds = 0;
  double peakMiB = 0;
};

// vardel-cli with its output thrown away, under /usr/bin/time, which tells
// the call's own peak. A child's peak as wait4() gives it here would be at
// least this program's size when it spawned, the journal's maker included.
TCall RunCli(const QString& cli, const QStringList& args, const QString& report) {
  std::vector<QByteArray> storage{"/usr/bin/time",  "-f", "%M", "-o", report.toLocal8Bit(),
                                  cli.toLocal8Bit()};
  for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  TCall call;
  QElapsedTimer clock;
  clock.start();
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return call;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return call;
  call.seconds = double(clock.nsecsElapsed()) / 1e9;
  call.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  QFile peak(report);
  if (peak.open(QIODevice::ReadOnly)) call.peakMiB = peak.readAll().trimmed().toDouble() / 1024.0;
  return call;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  // A folder given as the first argument keeps its journal for the next call
  // (a comparison of two builds reads the same one); made there when missing.
  // A second argument names another vardel-cli to measure.
  const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath("data");
  const QString cli = argc > 2 ? QString::fromLocal8Bit(argv[2]) : Tool("vardel-cli");
  qputenv("XDG_DATA_HOME", data.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
  qunsetenv("VARDEL_JOURNAL");
  if (!QFileInfo::exists(DefaultLocalJournalPath())) {
    QElapsedTimer made;
    made.start();
    if (!MakeJournal(DefaultLocalJournalPath())) return 1;
    std::printf("journal of %d records made in %.1f s\n", Records, double(made.elapsed()) / 1000);
  }
  std::printf("journal: %.0f MiB\n",
              double(QFileInfo(DefaultLocalJournalPath()).size()) / (1 << 20));

  struct TCase {
    const char* name;
    QStringList args;
    bool goal;  // held to the 50 MiB goal; the others are for information
  };
  const TCase cases[] = {
      {"--limit 20", {"journal", "--limit", "20"}, true},
      {"--csv (all)", {"journal", "--csv"}, true},
      {"--json (all)", {"journal", "--json"}, false},
      {"table (all)", {"journal"}, false},
      {"--csv --log (all)", {"journal", "--csv", "--log"}, false},
  };
  bool met = true;
  for (const TCase& c : cases) {
    const TCall call = RunCli(cli, c.args, dir.filePath("peak.txt"));
    if (call.exitCode != 0) {
      std::fprintf(stderr, "%s: vardel-cli ended with %d\n", c.name, call.exitCode);
      return 1;
    }
    const bool within = call.peakMiB < GoalMiB;
    if (c.goal) met = met && within;
    std::printf("%-20s peak %7.1f MiB  %6.2f s%s\n", c.name, call.peakMiB, call.seconds,
                c.goal ? (within ? "  (goal < 50 MiB: met)" : "  (goal < 50 MiB: MISSED)") : "");
  }
  return met ? 0 : 1;
}
