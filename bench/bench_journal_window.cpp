// The journal window over a journal of 100 000 runs with logs of about
// 0.9 KB: how long it takes from making the window to its first rows shown,
// and how long the window's thread stalls while a filter is typed and while
// every row is exported as CSV. A stall is the longest gap between the ticks
// of a 5 ms timer on the window's thread (the stall probe). Only the window's
// public controls are used, so the same program measures any version of it.
//
// Then the window over a shared journal of two stations on a PostgreSQL 15
// server the benchmark starts itself (as the journal's tests do; needs root):
// how long until its rows are shown, and the longest stall while the filter
// is typed and the server does not answer (stopped with SIGSTOP), then while
// it is gone, until the window says it shows the local journal.
//
// Then, given PLANT_RECORDS, the window over a plant's shared journal of that
// many records written by plain SQL (plant_journal.h; 10 000 000 makes a
// year of 30 stations): its first page, its charts (read from the counts)
// from opening, and the longest stall while a filter is typed until the
// table shows it.
//
//   bench_journal_window [SHARED_RECORDS] [PLANT_RECORDS]
//   (SHARED_RECORDS 0: no server, 20000 when not given; PLANT_RECORDS 0 or
//   not given: no plant)

#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/journal_window/journal_window.h"
#include "app/shared/platform_services.h"
#include "journal/local_journal.h"
#include "journal/shared_journal.h"
#include "plant_journal.h"
#include "support/postgres_server.h"
#include "support/signal_child.h"

namespace {

constexpr int Records = 100000;
constexpr double OpenGoalMs = 500, StallGoalMs = 100;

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

// The longest gap between two ticks of a 5 ms timer on this thread.
class TStallProbe {
 public:
  TStallProbe() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
    timer_.start();
  }
  double StopMs() {
    QTest::qWait(20);  // a last tick after whatever held the thread
    timer_.stop();
    return longest_ / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0;
};

// Run i of a station: every 20 s, one in 13 failed with #9, forty images.
TRunRecord MakeRecord(int i, const QString& station) {
  static const QString longLog = [] {
    const QString line = QString(60, QLatin1Char('.')) + QStringLiteral("\n");
    QString log;
    while (log.size() < 900) log += QStringLiteral("Sending data...") + line;
    log.truncate(900);
    return log;
  }();
  TRunRecord r;
  r.id = NewRunId();
  r.station = station;
  r.user = QStringLiteral("op");
  r.program = QStringLiteral("vardel");
  r.version = QStringLiteral("1.0");
  const QDateTime when = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 20);
  r.started = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.ended = when.addSecs(15).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.transport = QStringLiteral("lan");
  r.target = QStringLiteral("192.168.%1.%2:2101").arg(i / 250 % 250).arg(i % 250);
  r.imagePath = QStringLiteral("/srv/firmware/image-%1.bin").arg(i % 40);
  r.imageSize = 65536;
  r.imageSha256 = QString(64, QLatin1Char('a'));
  r.outcome = i % 13 == 0 ? QStringLiteral("failed") : QStringLiteral("succeeded");
  r.code = i % 13 == 0 ? 9 : 0;
  r.stage = QStringLiteral("done");
  r.bytesAcknowledged = 65536;
  r.log = longLog;
  return r;
}

// `count` runs in batches of 5000, station-0 to station-3 in turn, or all of
// the one station given.
template <class Journal>
bool Generate(Journal& journal, int count, const QString& station = QString()) {
  std::vector<TRunRecord> batch;
  for (int i = 0; i < count; ++i) {
    batch.push_back(
        MakeRecord(i, station.isEmpty() ? QStringLiteral("station-%1").arg(i % 4) : station));
    if (batch.size() == 5000) {
      if (!journal.Insert(batch)) return false;
      batch.clear();
    }
  }
  return batch.empty() || journal.Insert(batch);
}

// The local journal's Insert, as the shared one's (nothing to send on).
struct TLocalInsert {
  TLocalJournal& journal;
  bool Insert(const std::vector<TRunRecord>& records) { return journal.Insert(records, false); }
};

double PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// The table shows rows and the first one matches the filter as typed.
bool Shows(const TJournalWindow& window, const QString& text) {
  const QAbstractItemModel* model = window.table->model();
  if (!model || model->rowCount() == 0) return false;
  const QString target = model->data(model->index(0, 2)).toString();
  const QString image = model->data(model->index(0, 5)).toString();
  return text.isEmpty() || target.contains(text) || image.contains(text);
}

// Types the filter a key every 60 ms (then clears it) until `done`, or a
// minute has passed.
template <class F>
bool TypeUntil(TJournalWindow& window, F done) {
  QElapsedTimer clock;
  clock.start();
  const QString typed = QStringLiteral("image-17");
  for (int key = 0; !done(); ++key) {
    if (clock.elapsed() > 60000) return false;
    if (key % (typed.size() + 1) == typed.size())
      window.filterEdit->clear();
    else
      QTest::keyClick(window.filterEdit, typed[key % (typed.size() + 1)].toLatin1());
    QTest::qWait(60);
  }
  return true;
}

void MeasureShared(TJournalWindow& window, TStallProbe& probe, int records) {
  TPostgresServer server;
  if (!server.Problem().isEmpty()) {
    std::printf("shared journal: not measured (%s)\n", qPrintable(server.Problem()));
    return;
  }
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  QString error;
  const auto url = ParseJournalUrl(server.Url(), &error);
  {
    TSharedJournal shared(*url);
    if (!shared.Init() || !Generate(shared, records / 2, QStringLiteral("line-a")) ||
        !Generate(shared, records - records / 2, QStringLiteral("line-b"))) {
      std::printf("shared journal: not measured (%s)\n", qPrintable(shared.Error()));
      return;
    }
  }
  const QAbstractItemModel* model = window.table->model();
  const auto sharedShown = [&] {
    return !window.Reading() && model->rowCount() > 0 &&
           model->data(model->index(0, 1)).toString().startsWith(QStringLiteral("line-"));
  };
  const auto localShown = [&] {
    return !window.Reading() && window.noteLabel->isVisible() && model->rowCount() > 0 &&
           model->data(model->index(0, 1)).toString().startsWith(QStringLiteral("station-"));
  };
  probe.Start();
  QElapsedTimer clock;
  clock.start();
  window.UseJournal(*url);
  if (!QTest::qWaitFor(sharedShown, 120000)) {
    std::printf("shared journal: its rows were never shown\n");
    return;
  }
  std::printf(
      "shared journal of %d records, two stations: rows shown after %.0f ms, longest stall %.1f ms "
      "(goal < %.0f ms)\n",
      records, clock.nsecsElapsed() / 1e6, probe.StopMs(), StallGoalMs);

  // The server stops answering: its process stopped, its port still open.
  const pid_t pid = pid_t(server.Pid());
  if (!SignalChildProcess(pid, SIGSTOP)) {
    std::printf("shared journal: the server could not be paused\n");
    return;
  }
  probe.Start();
  clock.restart();
  window.UseJournal(*url);  // a reader that has not seen the server fail yet
  const bool stuckNoted = TypeUntil(window, localShown);
  const double stuckMs = clock.nsecsElapsed() / 1e6;
  const double stuckStall = probe.StopMs();
  SignalChildProcess(pid, SIGCONT);
  if (stuckNoted)
    std::printf(
        "server not answering, typing: the local journal and its note after %.0f ms, longest stall "
        "%.1f ms (goal < %.0f ms)\n",
        stuckMs, stuckStall, StallGoalMs);
  else
    std::printf(
        "server not answering: the window never said it shows the local journal (MISSED)\n");

  // The server gone: nobody listens at its port.
  if (!server.Stop()) {
    std::printf("shared journal: the server could not be stopped\n");
    return;
  }
  probe.Start();
  clock.restart();
  window.UseJournal(*url);
  const bool goneNoted = TypeUntil(window, localShown);
  const double goneMs = clock.nsecsElapsed() / 1e6;
  if (goneNoted)
    std::printf(
        "server stopped, typing: the local journal and its note after %.0f ms, longest stall %.1f "
        "ms "
        "(goal < %.0f ms)\n",
        goneMs, probe.StopMs(), StallGoalMs);
  else
    std::printf("server stopped: the window never said it shows the local journal (MISSED)\n");
  window.UseJournal(std::nullopt);
}

void MeasurePlant(TJournalWindow& window, TStallProbe& probe, qint64 records) {
  TPostgresServer server;
  if (!server.Problem().isEmpty()) {
    std::printf("plant: not measured (%s)\n", qPrintable(server.Problem()));
    return;
  }
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  QString error;
  const auto url = ParseJournalUrl(server.Url(), &error);
  {
    TSharedJournal shared(*url);
    if (!shared.Init()) {
      std::printf("plant: not measured (%s)\n", qPrintable(shared.Error()));
      return;
    }
    QSqlDatabase owner = plant::Owner(server, "bench-plant");
    const double s = plant::Fill(owner, 0, records, records, 100);
    QSqlQuery vacuum(owner);
    if (s < 0 || !vacuum.exec(QStringLiteral("VACUUM ANALYZE"))) return;
    std::printf("plant: %lld records filled by SQL in %.0f s\n", static_cast<long long>(records),
                s);
    owner.close();
  }
  SqlConnections::Remove("bench-plant");
  // Whatever an earlier measure left typed.
  window.filterEdit->clear();
  const QAbstractItemModel* model = window.table->model();
  // The plant's stations have two digits; the local journal's one.
  const auto plantShown = [&](const QString& text) {
    return !window.Reading() && model->rowCount() > 0 &&
           model->data(model->index(0, 1)).toString().size() == 10 && Shows(window, text);
  };
  for (int round = 0; round < 3; ++round) {
    window.UseJournal(std::nullopt);
    if (!QTest::qWaitFor([&] { return !window.Reading() && !window.ChartsReading(); }, 120000))
      return;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    window.UseJournal(*url);
    double pageMs = -1, chartsMs = -1;
    const bool read = QTest::qWaitFor(
        [&] {
          if (pageMs < 0 && plantShown({})) pageMs = clock.nsecsElapsed() / 1e6;
          if (chartsMs < 0 && pageMs >= 0 && !window.ChartsReading())
            chartsMs = clock.nsecsElapsed() / 1e6;
          return pageMs >= 0 && chartsMs >= 0;
        },
        120000);
    if (!read) std::printf("plant: the window never showed its rows and charts (MISSED)\n");
    std::printf(
        "plant of %lld records, opened: first page %.0f ms (goal < %.0f ms), charts %.0f ms (goal "
        "< 1000 ms), longest stall %.1f ms\n",
        static_cast<long long>(records), pageMs, OpenGoalMs, chartsMs, probe.StopMs());
  }
  {
    // The charts as they were read before the counts: from the rows of a
    // schema marked older than the counts.
    QSqlDatabase owner = plant::Owner(server, "bench-plant");
    QSqlQuery older(owner);
    if (older.exec(QStringLiteral("UPDATE vardel_schema_version SET version = 7"))) {
      window.UseJournal(std::nullopt);
      if (QTest::qWaitFor([&] { return !window.Reading() && !window.ChartsReading(); }, 120000)) {
        QElapsedTimer clock;
        clock.start();
        window.UseJournal(*url);
        if (QTest::qWaitFor([&] { return plantShown({}) && !window.ChartsReading(); }, 300000))
          std::printf("plant, charts read from the rows (as before): %.0f ms\n",
                      clock.nsecsElapsed() / 1e6);
      }
      older.exec(
          QStringLiteral("UPDATE vardel_schema_version SET version = %1").arg(SharedSchemaVersion));
      window.UseJournal(std::nullopt);
      window.UseJournal(*url);
      if (!QTest::qWaitFor([&] { return plantShown({}) && !window.ChartsReading(); }, 120000))
        return;
    }
    owner.close();
  }
  SqlConnections::Remove("bench-plant");
  probe.Start();
  QElapsedTimer clock;
  clock.start();
  const QString typed = QStringLiteral("image-1");
  for (const QChar c : typed) {
    QTest::keyClick(window.filterEdit, c.toLatin1());
    QTest::qWait(60);
  }
  const bool shown = QTest::qWaitFor([&] { return plantShown(typed); }, 300000);
  std::printf(
      "plant, typing \"%s\" (%d keys, 60 ms apart): longest stall %.1f ms (goal < %.0f ms), "
      "%s after %.0f ms\n",
      qPrintable(typed), int(typed.size()), probe.StopMs(), StallGoalMs,
      shown ? "shown" : "NOT shown", clock.nsecsElapsed() / 1e6);
  window.filterEdit->clear();
  window.UseJournal(std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A line at a time: a long run is followed as it goes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
  QElapsedTimer clock;
  clock.start();
  // The window keeps the journal it reads in this user's settings: the
  // benchmark's user is a folder of its own.
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
  bool generated = false;
  {
    TLocalJournal local(path);
    TLocalInsert localInsert{local};
    generated = Generate(localInsert, Records);
  }
  if (!generated) {
    std::fprintf(stderr, "cannot generate the journal\n");
    return 1;
  }
  std::printf("generated %d records in %.1f s\n", Records, clock.elapsed() / 1000.0);
  TQuietBoxes boxes;
  TStallProbe probe;

  clock.restart();
  auto* window = new TJournalWindow(path, boxes, nullptr);
  window->show();
  if (!QTest::qWaitFor([&] { return Shows(*window, {}); }, 120000)) return 1;
  const double openMs = clock.nsecsElapsed() / 1e6;
  std::printf("open with the first rows shown: %.1f ms (goal < %.0f ms), peak %.0f MB\n", openMs,
              OpenGoalMs, PeakMb());

  // Typed as a user types: one key at a time, then until the table shows it.
  probe.Start();
  clock.restart();
  const QString typed = QStringLiteral("image-17");
  for (const QChar c : typed) {
    QTest::keyClick(window->filterEdit, c.toLatin1());
    QTest::qWait(60);
  }
  if (!QTest::qWaitFor([&] { return Shows(*window, typed); }, 300000)) return 1;
  const double typingMs = clock.nsecsElapsed() / 1e6;
  std::printf(
      "typing \"%s\" (%d keys, 60 ms apart): longest stall %.1f ms (goal < %.0f ms), shown after "
      "%.0f ms\n",
      qPrintable(typed), int(typed.size()), probe.StopMs(), StallGoalMs, typingMs);

  // Every row: the filter cleared and read (the newest run's image is not the one typed).
  window->filterEdit->clear();
  if (!QTest::qWaitFor([&] { return Shows(*window, {}) && !Shows(*window, typed); }, 300000))
    return 1;
  const QString csv = dir.filePath(QStringLiteral("all.csv"));
  window->chooseExportFile = [&] { return std::optional<QString>(csv); };
  probe.Start();
  clock.restart();
  window->exportButton->click();
  if (!QTest::qWaitFor([&] { return QFile::exists(csv); }, 600000)) return 1;
  const double exportMs = clock.nsecsElapsed() / 1e6;
  std::printf(
      "export of every row: %.1f s, %.1f MB written, longest stall %.1f ms (goal < %.0f ms), peak "
      "%.0f MB\n",
      exportMs / 1000, QFile(csv).size() / 1e6, probe.StopMs(), StallGoalMs, PeakMb());
  window->filterEdit->clear();

  const int sharedRecords = app.arguments().size() > 1 ? app.arguments()[1].toInt() : 20000;
  if (sharedRecords > 0) MeasureShared(*window, probe, sharedRecords);
  const qint64 plantRecords = app.arguments().size() > 2 ? app.arguments()[2].toLongLong() : 0;
  if (plantRecords > 0) MeasurePlant(*window, probe, plantRecords);
  delete window;
  return 0;
}
