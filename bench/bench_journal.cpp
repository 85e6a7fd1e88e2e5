// What the local journal adds to a run's end: the run observer's OnFinished
// with the journal's decorator around the presenter, against the presenter
// alone, for runs of a 1 MiB image with a full log. Also, for information,
// how long the journal's own thread takes to have the record on disk.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "journal/journal.h"
#include "journal/run_recorder.h"

namespace {

constexpr int Runs = 200;
constexpr double GoalMs = 5.0;

class TQuietPresenter : public IRunObserver {
 public:
  void OnLine(const QString& line) override { lines += line.size(); }
  void OnProgressDot() override { ++dots; }
  void OnProgress(const TRunProgress&) override {}
  void OnFinished(const TRunResult&) override { ++ends; }
  qint64 lines = 0, dots = 0, ends = 0;
};

TRunRequest Request() {
  TRunRequest request;
  request.lanHost = "127.0.0.1";
  request.image = std::make_shared<const QByteArray>(1 << 20, 'x');
  // As the file check gives it with the image.
  request.imageSha256 = QString::fromLatin1(
      QCryptographicHash::hash(*request.image, QCryptographicHash::Sha256).toHex());
  return request;
}

// One run's reports; returns the nanoseconds its OnFinished took.
qint64 OneRun(IRunObserver& observer, const TRunRequest& request) {
  observer.OnBegin(request);
  for (int i = 0; i < 12; ++i) observer.OnLine(QStringLiteral("Sending data..."));
  for (int i = 0; i < 256; ++i) observer.OnProgressDot();
  TRunResult result;
  result.outcome = TRunOutcome::Succeeded;
  result.code = 0;
  result.stage = TRunStage::Done;
  QElapsedTimer clock;
  clock.start();
  observer.OnFinished(result);
  return clock.nsecsElapsed();
}

double MedianMs(std::vector<qint64> ns) {
  std::sort(ns.begin(), ns.end());
  return double(ns[ns.size() / 2]) / 1e6;
}

double MaxMs(const std::vector<qint64>& ns) {
  return double(*std::max_element(ns.begin(), ns.end())) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const TRunRequest request = Request();
  TQuietPresenter presenter;
  std::vector<qint64> bare, journaled, written;
  for (int i = 0; i < Runs; ++i) bare.push_back(OneRun(presenter, request));
  {
    TJournal journal({dir.path() + "/journal.sqlite", std::nullopt}, [](const QString& text) {
      std::fprintf(stderr, "warning: %s\n", qPrintable(text));
    });
    TJournalRunObserver observer(presenter, journal, {"bench", "1", "/fw/image.bin"});
    for (int i = 0; i < Runs; ++i) {
      journaled.push_back(OneRun(observer, request));
      QElapsedTimer clock;
      clock.start();
      journal.Flush();
      written.push_back(clock.nsecsElapsed());
    }
  }
  const double extra = MedianMs(journaled) - MedianMs(bare);
  std::printf("run's end without journal: median %.3f ms\n", MedianMs(bare));
  std::printf("run's end with the local journal: median %.3f ms, max %.3f ms\n",
              MedianMs(journaled), MaxMs(journaled));
  std::printf("record on disk after the end (journal's thread): median %.3f ms, max %.3f ms\n",
              MedianMs(written), MaxMs(written));
  std::printf("extra cost of the journal at a run's end: %.3f ms (goal <= %.1f ms)\n", extra,
              GoalMs);
  return 0;
}
