// A plant's stations writing into one shared journal at once, on a
// PostgreSQL 15 server the benchmark starts itself (as the journal's tests
// do; needs root), with whatever schema TSharedJournal::Init() makes.
//
// For each number of stations (10, 50 and 100 by default) every station has
// a connection of its own, and each run's record (made by the run recorder
// from a LAN run with a log of a few KB, as a station's run writes it) goes
// the way a station sends it:
//   - paced:    one run a station every PACE ms, through the station's own
//               path: the local journal first, then SendWaitingRecords (a
//               connection of its own for the round, as the journal's sender
//               makes one); each station a process of its own (the benchmark
//               itself, --station-child), or with --threads a thread, where
//               libpq's SCRAM key derivation serialises the stations on
//               OpenSSL's lock in the one process;
//   - flat out: the same path as fast as the stations can;
//   - held:     flat out, each station a thread, TSharedJournal::Insert on a
//               connection it keeps open.
// Each phase reports the records a second, the latency from the moment the
// station hands its record over until the server has committed it (median,
// 99th percentile, worst), the server's CPU time a record (utime + stime of
// the postmaster and its processes, /proc, the exited ones through the
// postmaster's cutime + cstime), the stations' own CPU time a record and the
// most connections pg_stat_activity showed (sampled every 20 ms). After
// each phase every id handed over is looked up on the server: each must be
// there exactly once and nothing else.
//
// Then the cost of the table's triggers: the held phase with the largest
// number of stations with `DISABLE TRIGGER USER` and with them enabled, in
// turns, twice each.
//
// With --fill N the journal is then filled by plain SQL to N records (a year
// of a plant growing from 30 to 100 stations) and whole vardel-cli calls are
// timed, best of three: the summaries by day, station and code, and a unit's
// trace (the closest the command line filters: its jig's target and station;
// and `journal --unit SERIAL` when vardel-cli has that option).
//
//   bench_plant [--stations 10,50,100] [--seconds S] [--pace-ms P]
//               [--log-dots D] [--fill N] [--cli-rounds R] [--threads]

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "journal/local_journal.h"
#include "journal/run_recorder.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/postgres_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
  std::vector<int> stations{10, 50, 100};
  int seconds = 10;
  int paceMs = 1000;
  // A LAN run of a 256 KB image logs a dot a block: the log's bulk.
  int logDots = 2400;
  qint64 fill = 0;
  int cliRounds = 3;
  // The station's path plays each station as a process of its own (as a
  // plant's stations are), unless --threads.
  bool threads = false;
};

enum class TPath { Station, Held };

struct TPhase {
  const char* name;
  TPath path;
  bool paced;
};

// What one station did in a phase.
struct TStationResult {
  QStringList ids;              // every record handed over
  std::vector<double> latency;  // seconds, one a committed record
  int failedRounds = 0;
  int unsent = 0;  // records still waiting at the phase's end
  QString lastError;
  double cpuS = 0;  // a process's own CPU time
};

struct TPhaseResult {
  int stations = 0;
  double wallS = 0;
  int records = 0;
  int committed = 0;
  int unsent = 0;
  int failedRounds = 0;
  QString error;
  std::vector<double> latency;
  double serverCpuS = 0;
  double clientCpuS = 0;
  int maxConnections = 0;
  int maxBackends = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[at];
}

// utime + stime (and, for the postmaster, the times of the children it has
// reaped) of the postmaster and its children, in seconds.
double ServerCpuSeconds(qint64 postmaster) {
  const double tick = double(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold spaces: the fields follow its last ')'.
    const int close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // f[0] is field 3 (state): ppid is field 4, utime..cstime fields 14..17.
    if (f.size() < 15) continue;
    const qint64 ppid = f[1].toLongLong();
    if (pid == postmaster)
      total += double(f[11].toLongLong() + f[12].toLongLong() + f[13].toLongLong() +
                      f[14].toLongLong()) /
               tick;
    else if (ppid == postmaster)
      total += double(f[11].toLongLong() + f[12].toLongLong()) / tick;
  }
  return total;
}

double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A connection of the benchmark's own (no statement time-out: the fill and
// the checks take longer than a station's statements may).
class TOwnerConnection {
 public:
  TOwnerConnection(const TPostgresServer& server, const QString& name) : name_(name) {
    QSqlDatabase db = SqlConnections::Add(QStringLiteral("QPSQL"), name_);
    db.setHostName(server.Host());
    db.setPort(server.Port());
    db.setUserName(QStringLiteral("vardel"));
    db.setDatabaseName(QStringLiteral("postgres"));
    db.setConnectOptions(QStringLiteral("application_name=bench"));
    if (!db.open()) error_ = db.lastError().text();
  }
  ~TOwnerConnection() {
    SqlConnections::Get(name_).close();
    SqlConnections::Remove(name_);
  }
  const QString& Error() const { return error_; }
  QSqlDatabase Db() const { return SqlConnections::Get(name_); }
  // Runs `sql`; false with the error printed.
  bool Exec(const QString& sql) {
    QSqlQuery query(Db());
    if (query.exec(sql)) return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql.left(80)),
                 qPrintable(query.lastError().text()));
    return false;
  }
  // The first column of the first row, or -1.
  qint64 Number(const QString& sql) {
    QSqlQuery query(Db());
    if (query.exec(sql) && query.next()) return query.value(0).toLongLong();
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql.left(80)),
                 qPrintable(query.lastError().text()));
    return -1;
  }

 private:
  QString name_;
  QString error_;
};

// A station: its name, its jig's address and its own local journal.
struct TStationSetup {
  QString name;
  QString lanHost;
  QString localPath;
};

class TPlant {
 public:
  // `server` is null in a station's own process, which only plays it.
  TPlant(const TOptions& options, const TPostgresServer* server, const TJournalUrl& url,
         const QString& dir)
      : options_(options), server_(server), url_(url), dir_(dir) {
    image_ = std::make_shared<const QByteArray>(256 * 1024, '\x5a');
    imageSha_ =
        QString::fromLatin1(QCryptographicHash::hash(*image_, QCryptographicHash::Sha256).toHex());
  }

  TPhaseResult Run(int stations, const TPhase& phase);
  // Every id handed over so far is on the server once, and nothing else.
  bool CheckArrived(QString* report);
  // Station `index` of `stations`, from `start` to `end`.
  // `cpuAtStart`, when given, gets the process's CPU time at `start`.
  void Station(const TStationSetup& setup, const TPhase& phase, int index, int stations,
               Clock::time_point start, Clock::time_point end, TStationResult& result,
               double* cpuAtStart = nullptr);

 private:
  TRunRecord MakeRecord(const TStationSetup& setup, bool fails);
  // The stations as processes of their own, each writing what it did into a
  // file of the phase's.
  void RunProcesses(const std::vector<TStationSetup>& setups, const TPhase& phase,
                    Clock::time_point start, std::vector<TStationResult>& results);

  const TOptions& options_;
  const TPostgresServer* server_;
  const TJournalUrl url_;
  const QString dir_;
  TImageBytes image_;
  QString imageSha_;
  std::mutex mutex_;
  QStringList handedOver_;
};

// A LAN run as the recorder hears it: the head, the checks, the blocks' dots
// and the tail of a success or of a failure.
TRunRecord TPlant::MakeRecord(const TStationSetup& setup, bool fails) {
  TRunRecorder recorder({QStringLiteral("vardel-cli"), QStringLiteral("1.0"),
                         QStringLiteral("/srv/firmware/vqn1-2.4.bin")});
  TRunRequest request;
  request.lanHost = setup.lanHost;
  request.image = image_;
  request.imageSha256 = imageSha_;
  recorder.Begin(request, TargetLabel(request), 1);
  for (const char* line : {"==============================", "=----------------------------=",
                           "Opening TCP/IP connection...", "Checking the device firmware...",
                           "Device type VQN1, firmware 2.3", "Switching to BOOT mode...",
                           "Connecting to bootloader...", "Sending data..."})
    recorder.Line(QString::fromLatin1(line));
  const int dots = fails ? options_.logDots / 3 : options_.logDots;
  for (int i = 0; i < dots; ++i) recorder.Dot();
  TRunResult result;
  if (fails) {
    recorder.Line(QStringLiteral("> > > >    ! ! ! ! !   < < < <"));
    recorder.Line(QStringLiteral("Error has occured #11"));
    result.outcome = TRunOutcome::Failed;
    result.code = 11;
    result.stage = TRunStage::Blocks;
  } else {
    recorder.Line(QStringLiteral("=============================="));
    recorder.Line(QStringLiteral("Task accomplished"));
    result.outcome = TRunOutcome::Succeeded;
    result.code = 0;
    result.stage = TRunStage::Done;
  }
  TRunProgress progress;
  progress.stage = result.stage;
  progress.bytesSent = fails ? image_->size() / 3 : image_->size();
  progress.totalBytes = image_->size();
  recorder.Progress(progress);
  TRunRecord record = recorder.Finish(result);
  // One process plays every station: each record names its own.
  record.station = setup.name;
  record.operatorName = QStringLiteral("operator-%1").arg(setup.name.right(1));
  record.workOrder = QStringLiteral("WO-2027-0001");
  return record;
}

void TPlant::Station(const TStationSetup& setup, const TPhase& phase, int index, int stations,
                     Clock::time_point start, Clock::time_point end, TStationResult& result,
                     double* cpuAtStart) {
  std::optional<TLocalJournal> local;
  std::optional<TSharedJournal> shared;
  if (phase.path == TPath::Station) {
    local.emplace(setup.localPath);
    if (!local->OpenForWriting()) result.lastError = local->Error();
  } else {
    shared.emplace(url_);
    if (!shared->Open()) result.lastError = shared->Error();
  }
  // The recorder's records of a success and a failure, made once: a log of
  // thousands of dots costs the recorder a millisecond, spent during a
  // station's run, not in sending, and would only slow the flat-out phases.
  // Each run's record is a copy with its own id, times and unit.
  const TRunRecord made[2] = {MakeRecord(setup, false), MakeRecord(setup, true)};
  const bool usable = result.lastError.isEmpty();
  std::this_thread::sleep_until(start);
  if (cpuAtStart) *cpuAtStart = OwnCpuSeconds();
  // The paced stations start spread over one pace, as a line's do.
  const auto pace = std::chrono::milliseconds(options_.paceMs);
  auto next = start + (phase.paced ? pace * index / std::max(1, stations) : pace * 0);
  // Records handed over and not yet committed, with the moment each was.
  std::vector<Clock::time_point> waiting;
  int run = 0;
  while (usable) {
    if (phase.paced) std::this_thread::sleep_until(next);
    if (Clock::now() >= end) break;
    next += pace;
    TRunRecord record = made[run % 20 == 19 ? 1 : 0];
    record.id = NewRunId();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    record.started = now.addSecs(-20).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    record.ended = UtcStamp();
    record.unitSerial = QStringLiteral("%1-%2").arg(setup.name).arg(run++, 6, 10, QLatin1Char('0'));
    result.ids << record.id;
    const auto handed = Clock::now();
    waiting.push_back(handed);
    bool sent = false;
    if (phase.path == TPath::Station) {
      QString error;
      if (!local->Insert({record}, true))
        result.lastError = local->Error();
      else if (!SendWaitingRecords(*local, url_, &error))
        result.lastError = error;
      else
        sent = true;
    } else {
      sent = shared->Insert({record});
      if (!sent) result.lastError = shared->Error();
    }
    const auto done = Clock::now();
    if (sent) {
      for (const auto& t : waiting)
        result.latency.push_back(std::chrono::duration<double>(done - t).count());
      waiting.clear();
    } else {
      ++result.failedRounds;
    }
  }
  // What a failed round left waits for the next: a station's next run, here
  // a few more rounds.
  for (int retry = 0; retry < 20 && !waiting.empty() && local; ++retry) {
    QString error;
    if (SendWaitingRecords(*local, url_, &error)) {
      const auto done = Clock::now();
      for (const auto& t : waiting)
        result.latency.push_back(std::chrono::duration<double>(done - t).count());
      waiting.clear();
    } else {
      result.lastError = error;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  result.unsent = int(waiting.size());
}

TPhaseResult TPlant::Run(int stations, const TPhase& phase) {
  TPhaseResult out;
  out.stations = stations;
  std::vector<TStationSetup> setups;
  for (int i = 0; i < stations; ++i)
    setups.push_back({QStringLiteral("plant-%1").arg(i, 3, 10, QLatin1Char('0')),
                      QStringLiteral("10.20.%1.%2").arg(i / 200).arg(10 + i % 200),
                      QStringLiteral("%1/station-%2/journal.sqlite").arg(dir_).arg(i)});
  std::vector<TStationResult> results(static_cast<size_t>(stations));
  std::atomic<bool> watching{true};
  std::atomic<int> maxConnections{0}, maxBackends{0};
  // The connections, seen on a connection of the watcher's own.
  std::thread watcher([&] {
    TOwnerConnection own(*server_, QStringLiteral("bench-watch"));
    QSqlQuery query(own.Db());
    while (watching) {
      if (query.exec(QStringLiteral(
              "SELECT count(*) FILTER (WHERE application_name = 'vardel'), count(*) FROM "
              "pg_stat_activity WHERE backend_type = 'client backend'")) &&
          query.next()) {
        maxConnections = std::max(maxConnections.load(), query.value(0).toInt());
        maxBackends = std::max(maxBackends.load(), query.value(1).toInt());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Every station has its connection (or its local journal) before the
  // clock starts; starting 100 threads or processes takes a while.
  const auto start =
      Clock::now() + std::chrono::seconds(2) + std::chrono::milliseconds(20 * stations);
  const auto end = start + std::chrono::seconds(options_.seconds);
  const bool processes = phase.path == TPath::Station && !options_.threads;
  double serverBefore = 0, clientBefore = 0, serverAfter = 0, clientAfter = 0;
  if (processes) {
    // Read as the stations' processes start: their own start is no record's.
    serverBefore = ServerCpuSeconds(server_->Pid());
    RunProcesses(setups, phase, start, results);
    serverAfter = ServerCpuSeconds(server_->Pid());
    // The children's time, as each counted its own from the phase's start.
    for (const TStationResult& r : results) clientAfter += r.cpuS;
  } else {
    std::vector<std::thread> threads;
    for (int i = 0; i < stations; ++i)
      threads.emplace_back([&, i] {
        Station(setups[size_t(i)], phase, i, stations, start, end, results[size_t(i)]);
      });
    std::this_thread::sleep_until(start);
    serverBefore = ServerCpuSeconds(server_->Pid());
    clientBefore = OwnCpuSeconds();
    for (auto& t : threads) t.join();
    serverAfter = ServerCpuSeconds(server_->Pid());
    clientAfter = OwnCpuSeconds();
  }
  const auto ended = Clock::now();
  watching = false;
  watcher.join();
  out.wallS = std::chrono::duration<double>(ended - start).count();
  out.serverCpuS = serverAfter - serverBefore;
  out.clientCpuS = clientAfter - clientBefore;
  out.maxConnections = maxConnections;
  out.maxBackends = maxBackends;
  for (TStationResult& r : results) {
    out.records += int(r.ids.size());
    out.committed += int(r.latency.size());
    out.unsent += r.unsent;
    out.failedRounds += r.failedRounds;
    if (out.error.isEmpty() && !r.lastError.isEmpty()) out.error = r.lastError;
    out.latency.insert(out.latency.end(), r.latency.begin(), r.latency.end());
    std::lock_guard<std::mutex> lock(mutex_);
    handedOver_ << r.ids;
  }
  return out;
}

void TPlant::RunProcesses(const std::vector<TStationSetup>& setups, const TPhase& phase,
                          Clock::time_point start, std::vector<TStationResult>& results) {
  // The start as the wall clock has it, which every process shares.
  const qint64 startMs =
      QDateTime::currentMSecsSinceEpoch() +
      std::chrono::duration_cast<std::chrono::milliseconds>(start - Clock::now()).count();
  const int stations = int(setups.size());
  std::vector<std::unique_ptr<QProcess>> children;
  for (int i = 0; i < stations; ++i) {
    const TStationSetup& setup = setups[size_t(i)];
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->setStandardOutputFile(QProcess::nullDevice());
    child->start(QCoreApplication::applicationFilePath(),
                 {"--station-child", QString::number(i), QString::number(stations),
                  phase.paced ? "paced" : "flat-out", QString::number(startMs),
                  QString::number(options_.seconds), QString::number(options_.paceMs),
                  QString::number(options_.logDots), url_.Text(), setup.name, setup.lanHost,
                  setup.localPath, setup.localPath + ".result"});
    children.push_back(std::move(child));
  }
  for (int i = 0; i < stations; ++i) {
    TStationResult& r = results[size_t(i)];
    QProcess& child = *children[size_t(i)];
    if (!child.waitForFinished((options_.seconds + 120) * 1000) ||
        child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      r.lastError = QStringLiteral("the station's process failed");
      continue;
    }
    QFile file(setups[size_t(i)].localPath + ".result");
    if (!file.open(QIODevice::ReadOnly)) {
      r.lastError = QStringLiteral("no result from the station's process");
      continue;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QByteArray value = line.mid(line.indexOf(' ') + 1);
      if (line.startsWith("id "))
        r.ids << QString::fromLatin1(value);
      else if (line.startsWith("latency "))
        r.latency.push_back(value.toDouble());
      else if (line.startsWith("failed "))
        r.failedRounds = value.toInt();
      else if (line.startsWith("unsent "))
        r.unsent = value.toInt();
      else if (line.startsWith("cpu "))
        r.cpuS = value.toDouble();
      else if (line.startsWith("error "))
        r.lastError = QString::fromUtf8(value);
    }
    file.remove();
  }
}

// A station's own process: --station-child INDEX STATIONS paced|flat-out
// START_MS SECONDS PACE_MS LOG_DOTS URL NAME LAN_HOST LOCAL_PATH RESULT_FILE
int StationChild(const QStringList& a) {
  if (a.size() != 14) return 2;
  TOptions options;
  options.seconds = a[6].toInt();
  options.paceMs = a[7].toInt();
  options.logDots = a[8].toInt();
  QString error;
  const auto url = ParseJournalUrl(a[9], &error);
  if (!url) return 2;
  const TPhase phase{"", TPath::Station, a[4] == QLatin1String("paced")};
  TPlant plant(options, nullptr, *url, QString());
  const qint64 untilStart = a[5].toLongLong() - QDateTime::currentMSecsSinceEpoch();
  const auto start = Clock::now() + std::chrono::milliseconds(untilStart);
  TStationResult result;
  // From the phase's start: the process's own start and its local journal's
  // opening are no record's.
  double cpuBefore = 0;
  plant.Station({a[10], a[11], a[12]}, phase, a[2].toInt(), a[3].toInt(), start,
                start + std::chrono::seconds(options.seconds), result, &cpuBefore);
  QFile file(a[13]);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  QByteArray out;
  for (const QString& id : result.ids) out += "id " + id.toLatin1() + '\n';
  for (double l : result.latency) out += "latency " + QByteArray::number(l, 'g', 9) + '\n';
  out += "failed " + QByteArray::number(result.failedRounds) + '\n';
  out += "unsent " + QByteArray::number(result.unsent) + '\n';
  out += "cpu " + QByteArray::number(OwnCpuSeconds() - cpuBefore, 'g', 9) + '\n';
  if (!result.lastError.isEmpty()) out += "error " + result.lastError.simplified().toUtf8() + '\n';
  return file.write(out) == out.size() ? 0 : 1;
}

bool TPlant::CheckArrived(QString* report) {
  TOwnerConnection own(*server_, QStringLiteral("bench-check"));
  QSqlQuery query(own.Db());
  if (!query.exec(QStringLiteral("SELECT CAST(id AS text) FROM vardel_runs"))) {
    *report = query.lastError().text();
    return false;
  }
  QSet<QString> seen;
  int rows = 0, twice = 0;
  while (query.next()) {
    ++rows;
    const QString id = query.value(0).toString();
    if (seen.contains(id)) ++twice;
    seen.insert(id);
  }
  int missing = 0;
  QSet<QString> expected;
  for (const QString& id : handedOver_) {
    expected.insert(id.toLower());
    if (!seen.contains(id.toLower())) ++missing;
  }
  const int duplicatesHandedOver = int(handedOver_.size()) - int(expected.size());
  int unknown = 0;
  for (const QString& id : seen)
    if (!expected.contains(id)) ++unknown;
  *report = QStringLiteral(
                "%1 records handed over, %2 rows on the server, %3 distinct ids: %4 missing, %5 "
                "twice, %6 not handed over, %7 ids made twice")
                .arg(handedOver_.size())
                .arg(rows)
                .arg(seen.size())
                .arg(missing)
                .arg(twice)
                .arg(unknown)
                .arg(duplicatesHandedOver);
  return missing == 0 && twice == 0 && unknown == 0 && duplicatesHandedOver == 0 &&
         rows == int(handedOver_.size());
}

void Print(const TPhase& phase, const TPhaseResult& r, const char* note = "") {
  const double perRecordServer = r.committed ? r.serverCpuS / r.committed * 1000.0 : 0;
  const double perRecordClient = r.committed ? r.clientCpuS / r.committed * 1000.0 : 0;
  std::printf(
      "%3d stations %-9s%s: %6d records in %5.1f s = %7.1f/s; latency median %6.1f ms, p99 %6.1f "
      "ms, max %6.1f ms; server CPU %.2f ms/record (%.1f s), stations' CPU %.2f ms/record; "
      "connections %d (all backends %d)",
      r.stations, phase.name, note, r.committed, r.wallS, r.committed / r.wallS,
      Percentile(r.latency, 0.5) * 1000, Percentile(r.latency, 0.99) * 1000,
      Percentile(r.latency, 1.0) * 1000, perRecordServer, r.serverCpuS, perRecordClient,
      r.maxConnections, r.maxBackends);
  if (r.failedRounds || r.unsent)
    std::printf("; %d failed rounds, %d left unsent (%s)", r.failedRounds, r.unsent,
                qPrintable(r.error));
  std::printf("\n");
  std::fflush(stdout);
}

// The plant's year by SQL: `total` records, 30 stations in January growing
// to 100 in December, a run every few seconds of the whole line; 95 %
// succeed, the rest fail with one of five codes, give no echo reply, are
// stopped or never start; one run in twenty is a unit's second attempt (the
// same serial); the image changes each quarter; a log of about 0.4 KB.
const char* const Fill = R"(
INSERT INTO vardel_runs (id, station, "user", program, version, started, ended, transport, target,
                         device, image_path, image_size, image_sha256, type_label, type_code,
                         override, outcome, code, stage, bytes_acknowledged, attempt, log,
                         unit_serial, "operator", work_order)
SELECT CAST(md5('fill-' || i) AS uuid), s.station, 'line', 'vardel-cli', '1.0', s.started,
       s.started + (18 + i % 23) * interval '1 second' + (i % 1000) * interval '1 millisecond',
       'lan', '10.30.' || (s.n / 200) || '.' || (10 + s.n % 200) || ':2101', NULL,
       '/srv/firmware/vqn1-' || s.quarter || '.bin', 262144,
       lpad(to_hex(s.quarter * 7919 + 1), 64, '0'), 'VQN1', '5101', false,
       CASE WHEN s.h < 950 THEN 'succeeded' WHEN s.h < 975 THEN 'failed'
            WHEN s.h < 985 THEN 'no-echo-reply' WHEN s.h < 995 THEN 'stopped' ELSE 'not-started' END,
       CASE WHEN s.h < 950 THEN 0 WHEN s.h < 975 THEN (ARRAY[9, 10, 11, 21, 35])[1 + s.h % 5]
            WHEN s.h < 985 THEN NULL WHEN s.h < 995 THEN 50 ELSE NULL END,
       CASE WHEN s.h < 950 THEN 'done' WHEN s.h < 975 THEN 'blocks' WHEN s.h < 985 THEN 'echo-request'
            WHEN s.h < 995 THEN 'blocks' ELSE 'connecting' END,
       CASE WHEN s.h < 950 THEN 262144 WHEN s.h < 985 THEN 0 ELSE 131072 END,
       s.attempt,
       '==============================' || chr(10) || 'Opening TCP/IP connection...' || chr(10) ||
       'Checking the device firmware...' || chr(10) || 'Switching to BOOT mode...' || chr(10) ||
       'Connecting to bootloader...' || chr(10) || 'Sending data...' || chr(10) ||
       repeat('.', CAST(200 + i % 100 AS integer)) || chr(10) || 'Task accomplished',
       'SN' || lpad(CAST(i - s.attempt + 1 AS text), 9, '0'), 'operator-' || (s.n % 7),
       'WO-' || (i / 20000)
FROM (SELECT i, q.n, 'line-' || lpad(CAST(q.n AS text), 3, '0') AS station, q.started, q.quarter,
             q.h, 1 + CAST(i % 20 = 19 AS integer) AS attempt
      FROM generate_series(CAST(? AS bigint), CAST(? AS bigint)) AS i,
           LATERAL (SELECT CAST(i % (30 + 70 * i / ?) AS integer) AS n,
                           timestamptz '2026-01-01 00:00:00+00'
                               + i * (interval '365 days' / ?) AS started,
                           CAST(i * 4 / ? AS integer) AS quarter,
                           CAST((i * 2654435761) % 1000 AS integer) AS h) AS q) AS s)";

struct TCliCase {
  QString name;
  QStringList arguments;
};

// Whole vardel-cli calls, best of `rounds`.
void TimeCli(const TPostgresServer& server, const QString& home, const TOptions& options,
             const QString& unitTarget, const QString& unitStation, const QString& unitSerial) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("VARDEL_JOURNAL", server.Url());
  env.insert("PGPASSFILE", server.PasswordFile());
  const QString cli = QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-cli");
  QProcess help;
  help.setProcessEnvironment(env);
  help.start(cli, {"journal", "--help"});
  help.waitForFinished(30000);
  const bool hasUnit = help.readAllStandardOutput().contains("--unit");
  std::vector<TCliCase> cases{
      {"--summary --by day", {"journal", "--summary", "--by", "day"}},
      {"--summary --by station", {"journal", "--summary", "--by", "station"}},
      {"--summary --by code", {"journal", "--summary", "--by", "code"}},
      {"unit trace: --json --limit 1000 --target T --station S",
       {"journal", "--json", "--limit", "1000", "--target", unitTarget, "--station", unitStation}},
  };
  if (hasUnit)
    cases.push_back({"unit trace: --unit SERIAL --json --limit 1000",
                     {"journal", "--unit", unitSerial, "--json", "--limit", "1000"}});
  else
    std::printf("journal --unit SERIAL: skipped (this vardel-cli has no --unit)\n");
  for (const TCliCase& c : cases) {
    double best = 1e9;
    int lines = 0;
    QString failure;
    for (int round = 0; round < options.cliRounds && failure.isEmpty(); ++round) {
      QProcess process;
      process.setProcessEnvironment(env);
      QElapsedTimer clock;
      clock.start();
      process.start(cli, c.arguments);
      if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit ||
          process.exitCode() != 0) {
        failure = QStringLiteral("exit %1: %2")
                      .arg(process.exitCode())
                      .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        break;
      }
      best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
      lines = int(process.readAllStandardOutput().count('\n'));
    }
    if (failure.isEmpty())
      std::printf("vardel-cli journal %s: best of %d %.3f s (%d lines)\n", qPrintable(c.name),
                  options.cliRounds, best, lines);
    else
      std::printf("vardel-cli journal %s: failed (%s)\n", qPrintable(c.name), qPrintable(failure));
    std::fflush(stdout);
  }
}

bool ParseOptions(const QStringList& args, TOptions* options) {
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--stations" && hasValue) {
      options->stations.clear();
      for (const QString& n : args[++i].split(',')) options->stations.push_back(n.toInt());
      std::sort(options->stations.begin(), options->stations.end());
    } else if (a == "--seconds" && hasValue) {
      options->seconds = args[++i].toInt();
    } else if (a == "--pace-ms" && hasValue) {
      options->paceMs = args[++i].toInt();
    } else if (a == "--log-dots" && hasValue) {
      options->logDots = args[++i].toInt();
    } else if (a == "--fill" && hasValue) {
      options->fill = args[++i].toLongLong();
    } else if (a == "--cli-rounds" && hasValue) {
      options->cliRounds = args[++i].toInt();
    } else if (a == "--threads") {
      options->threads = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_plant [--stations 10,50,100] [--seconds S] [--pace-ms P] "
                   "[--log-dots D] [--fill N] [--cli-rounds R] [--threads]\n");
      return false;
    }
  }
  return !options->stations.empty() && options->stations.front() > 0 && options->seconds > 0 &&
         options->paceMs > 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (app.arguments().value(1) == QLatin1String("--station-child"))
    return StationChild(app.arguments());
  TOptions options;
  if (!ParseOptions(app.arguments(), &options)) return 2;
  TPostgresServer server;
  if (!server.Problem().isEmpty()) {
    std::printf("not measured: %s\n", qPrintable(server.Problem()));
    return 0;
  }
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  const int needed = options.stations.back() + 20;
  {
    TOwnerConnection own(server, QStringLiteral("bench-setup"));
    if (!own.Error().isEmpty() ||
        !own.Exec(QStringLiteral("ALTER SYSTEM SET max_connections = %1").arg(needed))) {
      std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(own.Error()));
      return 1;
    }
  }
  if (!server.Stop() || !server.Start()) {
    std::fprintf(stderr, "PostgreSQL did not restart\n");
    return 1;
  }
  QString error;
  const auto url = ParseJournalUrl(server.Url(), &error);
  if (!url) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  int schema = 0;
  {
    TSharedJournal shared(*url);
    const auto version = shared.Init();
    if (!version) {
      std::fprintf(stderr, "%s\n", qPrintable(shared.Error()));
      return 1;
    }
    schema = *version;
  }
  QTemporaryDir dir;
  TOwnerConnection own(server, QStringLiteral("bench-main"));
  const qint64 triggers = own.Number(QStringLiteral(
      "SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass('vardel_runs') AND NOT "
      "tgisinternal"));
  std::printf(
      "PostgreSQL %s, max_connections %lld, fsync off (the tests' server); shared schema %d, %lld "
      "trigger(s) on vardel_runs; %d CPUs; %d s a phase, paced at one run a station every %d ms\n",
      qPrintable(QString::number(own.Number(QStringLiteral("SHOW server_version_num")))),
      own.Number(QStringLiteral("SHOW max_connections")), schema, triggers,
      int(std::thread::hardware_concurrency()), options.seconds, options.paceMs);
  std::fflush(stdout);

  // How Qt's driver prepares a statement, which decides whether a pooler in
  // transaction mode can stand between the stations and the server.
  {
    QSqlDatabase db = own.Db();
    db.transaction();
    QSqlQuery prepared(db);
    prepared.prepare(QStringLiteral("SELECT count(*) FROM vardel_runs WHERE station = ?"));
    prepared.addBindValue(QStringLiteral("none"));
    prepared.exec();
    QSqlQuery look(db);
    if (look.exec(QStringLiteral("SELECT statement, from_sql FROM pg_prepared_statements")) &&
        look.next())
      std::printf(
          "Qt's QPSQL prepares by %s: %s\n",
          look.value(1).toBool() ? "SQL PREPARE (from_sql true)" : "the protocol (from_sql false)",
          qPrintable(look.value(0).toString().simplified()));
    else
      std::printf("Qt's QPSQL left no prepared statement in the session\n");
    prepared.clear();
    db.commit();
  }

  TPlant plant(options, &server, *url, dir.path());
  const TPhase phases[] = {{"paced", TPath::Station, true},
                           {"flat-out", TPath::Station, false},
                           {"held", TPath::Held, false}};
  bool allArrived = true;
  for (int stations : options.stations) {
    for (const TPhase& phase : phases) {
      const TPhaseResult r = plant.Run(stations, phase);
      Print(phase, r);
      QString report;
      const bool arrived = plant.CheckArrived(&report);
      allArrived = allArrived && arrived;
      std::printf("    arrived once: %s (%s)\n", arrived ? "yes" : "NO", qPrintable(report));
    }
  }

  // The triggers' cost: the largest plant's held phase without them and
  // with, taken in turns, twice each, so that a drift of the machine's load
  // falls on both.
  const int most = options.stations.back();
  const TPhase held = phases[2];
  TPhaseResult sums[2];  // [0] without, [1] with
  std::vector<double> latencies[2];
  for (int round = 0; round < 4; ++round) {
    const int enabled = round % 2;
    if (!own.Exec(enabled ? QStringLiteral("ALTER TABLE vardel_runs ENABLE TRIGGER USER")
                          : QStringLiteral("ALTER TABLE vardel_runs DISABLE TRIGGER USER")))
      return 1;
    const TPhaseResult r = plant.Run(most, held);
    Print(held, r, enabled ? " (triggers enabled) " : " (triggers disabled)");
    sums[enabled].committed += r.committed;
    sums[enabled].serverCpuS += r.serverCpuS;
    latencies[enabled].insert(latencies[enabled].end(), r.latency.begin(), r.latency.end());
  }
  const double cpuWithout = sums[0].serverCpuS / std::max(1, sums[0].committed) * 1000;
  const double cpuWith = sums[1].serverCpuS / std::max(1, sums[1].committed) * 1000;
  std::printf(
      "triggers (%lld): server CPU %.3f ms/record with, %.3f without (%+.3f ms/insert); median "
      "latency %.2f ms with, %.2f without\n",
      triggers, cpuWith, cpuWithout, cpuWith - cpuWithout, Percentile(latencies[1], 0.5) * 1000,
      Percentile(latencies[0], 0.5) * 1000);
  QString report;
  const bool arrived = plant.CheckArrived(&report);
  allArrived = allArrived && arrived;
  std::printf("every record arrived once: %s (%s)\n", allArrived ? "yes" : "NO",
              qPrintable(report));
  std::fflush(stdout);

  if (options.fill > 0) {
    const qint64 have = own.Number(QStringLiteral("SELECT count(*) FROM vardel_runs"));
    const qint64 total = std::max<qint64>(options.fill - have, 0);
    constexpr qint64 Chunk = 1000000;
    QElapsedTimer clock;
    clock.start();
    for (qint64 from = 0; from < total; from += Chunk) {
      QSqlQuery query(own.Db());
      if (!query.prepare(QString::fromLatin1(Fill))) {
        std::fprintf(stderr, "fill: %s\n", qPrintable(query.lastError().text()));
        return 1;
      }
      query.addBindValue(from);
      query.addBindValue(std::min(from + Chunk, total) - 1);
      query.addBindValue(total);
      query.addBindValue(total);
      query.addBindValue(total);
      if (!query.exec()) {
        std::fprintf(stderr, "fill: %s\n", qPrintable(query.lastError().text()));
        return 1;
      }
      std::printf("filled %lld of %lld records, %.0f s\n", std::min(from + Chunk, total), total,
                  double(clock.elapsed()) / 1000);
      std::fflush(stdout);
    }
    // What autovacuum does to a table that grew so: the visibility map lets
    // the summaries read their index alone.
    if (!own.Exec(QStringLiteral("VACUUM ANALYZE vardel_runs"))) return 1;
    std::printf(
        "filled to %lld records in %.0f s (with VACUUM ANALYZE); table and indexes %lld MB\n",
        own.Number(QStringLiteral("SELECT count(*) FROM vardel_runs")),
        double(clock.elapsed()) / 1000,
        // A partitioned table holds no rows of its own: its months' sizes.
        own.Number(QStringLiteral("SELECT sum(pg_total_relation_size(relid)) / 1048576 FROM "
                                  "pg_partition_tree('vardel_runs')")));
    std::fflush(stdout);
    // A unit of the fill late in the year with a second attempt (the fill's
    // record i is one when i % 20 is 19; the first was record i - 1).
    const qint64 second = (total - 1) / 20 * 20 - 1;
    const qint64 n = second % (30 + 70 * second / total);
    TimeCli(server, dir.path(), options,
            QStringLiteral("10.30.%1.%2:2101").arg(n / 200).arg(10 + n % 200),
            QStringLiteral("line-%1").arg(n, 3, 10, QLatin1Char('0')),
            QStringLiteral("SN%1").arg(second - 1, 9, 10, QLatin1Char('0')));
  }
  return allArrived ? 0 : 1;
}
