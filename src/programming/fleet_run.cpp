#include "programming/fleet_run.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <thread>

#include "programming/procedure.h"

namespace {

double SecondsOf(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e9; }

}  // namespace

bool WorthRetrying(const TRunResult& result) {
  if (result.Succeeded() || result.Stopped()) return false;
  return result.code != RunFourByteTypeRejected && result.code != RunTwoByteTypeRejected;
}

// One run's reports, passed on with the target's number, one call at a time.
class TFleet::TTargetObserver : public IRunObserver {
 public:
  TTargetObserver(TFleet& fleet, int target) : fleet_(fleet), target_(target) {}
  void OnLine(const QString& line) override {
    std::lock_guard<std::mutex> lock(fleet_.observerMutex_);
    fleet_.observer_.OnLine(target_, line);
  }
  void OnProgressDot() override {
    std::lock_guard<std::mutex> lock(fleet_.observerMutex_);
    fleet_.observer_.OnProgressDot(target_);
  }
  void OnProgress(const TRunProgress& progress) override {
    std::lock_guard<std::mutex> lock(fleet_.observerMutex_);
    fleet_.observer_.OnProgress(target_, progress);
  }
  // The worker that waits for the run reports its end.
  void OnFinished(const TRunResult&) override {}

 private:
  TFleet& fleet_;
  int target_;
};

TFleet::TFleet(std::vector<TFleetTarget> targets, const TFleetOptions& options,
               IFleetObserver& observer)
    : targets_(std::move(targets)), options_(options), observer_(observer) {}

TFleet::~TFleet() = default;

std::vector<TTargetOutcome> TFleet::Run(const std::function<bool()>& stopWanted, int tickMs) {
  outcomes_.assign(targets_.size(), TTargetOutcome{});
  for (TTargetOutcome& outcome : outcomes_) outcome.last.result.code = RunStoppedByUser;
  const int all = int(targets_.size());
  const int workers = options_.jobs > 0 ? std::min(options_.jobs, all) : all;
  workersLeft_ = workers;
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back([this] { Worker(); });
  std::unique_lock<std::mutex> lock(mutex_);
  while (workersLeft_ > 0) {
    changed_.wait_for(lock, std::chrono::milliseconds(tickMs));
    lock.unlock();
    if (stopWanted && !stopRequested_ && stopWanted()) Stop();
    {
      std::lock_guard<std::mutex> observerLock(observerMutex_);
      observer_.OnTick();
    }
    lock.lock();
  }
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
  return outcomes_;
}

// Takes the targets one after the other, in their order, until none is left.
void TFleet::Worker() {
  for (;;) {
    size_t target;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopRequested_ || nextTarget_ >= targets_.size()) break;
      target = nextTarget_++;
    }
    outcomes_[target] = Program(int(target));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --workersLeft_;
  changed_.notify_all();
}

TTargetOutcome TFleet::Program(int target) {
  QElapsedTimer clock;
  clock.start();
  TTargetOutcome outcome;
  outcome.started = true;
  for (int number = 1;; ++number) {
    outcome.last = Attempt(target, number);
    const bool retrying =
        number <= options_.retries && WorthRetrying(outcome.last.result) && !stopRequested_;
    {
      std::lock_guard<std::mutex> lock(observerMutex_);
      observer_.OnAttemptFinished(target, outcome.last, retrying);
    }
    if (!retrying || !PauseBeforeRetry()) break;
  }
  outcome.seconds = SecondsOf(clock);
  return outcome;
}

TAttempt TFleet::Attempt(int target, int number) {
  {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_.OnAttemptStarted(target, number);
  }
  TTargetObserver reports(*this, target);
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<TProgrammingRun> run = TProgrammingRun::Start(targets_[target].request, reports);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(run.get());
    // A stop that came while the run was starting has not reached it.
    if (stopRequested_) run->Stop();
  }
  run->Wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), run.get()));
  }
  TAttempt attempt;
  attempt.result = run->Result();
  attempt.number = number;
  attempt.seconds = SecondsOf(clock);
  return attempt;
}

bool TFleet::PauseBeforeRetry() {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(options_.retryPauseMs),
                            [this] { return bool(stopRequested_); });
}

void TFleet::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopRequested_ = true;
  for (TProgrammingRun* run : running_) run->Stop();
  changed_.notify_all();
}
