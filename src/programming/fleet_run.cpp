#include "programming/fleet_run.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/errors.h"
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
  void OnTypeRejected(const QByteArray& code) override {
    std::lock_guard<std::mutex> lock(fleet_.observerMutex_);
    fleet_.observer_.OnTypeRejected(target_, code);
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
  // A stop that came before the fleet began (during the file check): no
  // target's turn comes.
  if (stopWanted && stopWanted()) Stop();
  std::vector<std::thread> threads = StartWorkers(workers);
  // Not even one thread to be had: this one takes the targets, and every run
  // reports why it could not begin.
  if (threads.empty() && workers > 0) Worker();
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

// As many of the workers as the system gives threads for; the ones it gives
// take every target between them.
std::vector<std::thread> TFleet::StartWorkers(int workers) {
  std::vector<std::thread> threads;
  std::lock_guard<std::mutex> lock(mutex_);
  workersLeft_ = workers;
  for (int i = 0; i < workers; ++i) {
    try {
      threads.emplace_back([this] { Worker(); });
    } catch (const std::system_error&) {
      workersLeft_ = int(threads.size()) + (threads.empty() ? 1 : 0);
      break;
    }
  }
  return threads;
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
  TAttempt attempt;
  attempt.number = number;
  try {
    attempt.result = RunOnce(target, reports);
  } catch (const std::exception& e) {
    // Whatever keeps a run from being made (memory, for one) ends this
    // attempt only: the worker goes on with the next target.
    const bool lan = targets_[size_t(target)].request.transport == TTransportKind::Lan;
    attempt.result = {TRunOutcome::NotStarted, RunNotStarted,
                      lan ? TRunStage::EchoRequest : TRunStage::Connecting, ErrorText(e)};
  }
  attempt.seconds = SecondsOf(clock);
  return attempt;
}

TRunResult TFleet::RunOnce(int target, IRunObserver& reports) {
  TRunRequest request = targets_[size_t(target)].request;
  // A fleet's stop that comes while the run's thread starts keeps it from
  // sending anything, as a stop from outside the fleet does.
  request.stopWanted = [this, outside = request.stopWanted] {
    return stopRequested_.load() || (outside && outside());
  };
  std::unique_ptr<TProgrammingRun> run = TProgrammingRun::Start(std::move(request), reports);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(run.get());
    if (stopRequested_) run->Stop();
  }
  run->Wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), run.get()));
  }
  return run->Result();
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
