#pragma once
// Many devices from one call: each target is a run of the engine of its own
// (its own link, protocol state and log), all of them sending the one shared
// image, at most a given number at once. A failed target is tried again after
// a pause, each attempt a whole new run. One target's fault holds only that
// target.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "programming/run_engine.h"

struct TFleetTarget {
  QString label;        // how the output names it: "192.168.1.20:2101", "COM3"
  TRunRequest request;  // every target's request holds the same image
};

struct TFleetOptions {
  int jobs = 0;             // runs at once; 0 for all targets at once
  int retries = 0;          // further attempts of a target whose run failed
  int retryPauseMs = 2000;  // between a failed attempt and the next
};

struct TAttempt {
  TRunResult result;
  int number = 1;      // 1 for the first attempt
  double seconds = 0;  // from the run's start to its end
};

// How one target ended: its last attempt.
struct TTargetOutcome {
  TAttempt last;
  double seconds = 0;    // all its attempts and the pauses between them
  bool started = false;  // false: the fleet was stopped before its first attempt
};

// A failed run is worth another attempt unless the user stopped it or the
// device is of another type (codes 4 and 6), which no attempt changes.
bool WorthRetrying(const TRunResult& result);

// What the fleet tells its presenter. Calls come one at a time, from the
// runs' threads and the thread that called Run, and for one target in the
// order things happen to it.
class IFleetObserver {
 public:
  virtual ~IFleetObserver() = default;
  virtual void OnAttemptStarted(int target, int attempt) = 0;
  virtual void OnLine(int target, const QString& line) = 0;
  virtual void OnProgressDot(int target) = 0;
  virtual void OnProgress(int target, const TRunProgress& progress) = 0;
  // As IRunObserver::OnTypeRejected, for the target's run.
  virtual void OnTypeRejected(int target, const QByteArray& code) { (void)target, (void)code; }
  // `retrying`: another attempt follows after the pause.
  virtual void OnAttemptFinished(int target, const TAttempt& attempt, bool retrying) = 0;
  // About every tick interval while runs go (see TFleet::Run).
  virtual void OnTick() {}
};

class TFleet {
 public:
  TFleet(std::vector<TFleetTarget> targets, const TFleetOptions& options, IFleetObserver& observer);
  ~TFleet();
  TFleet(const TFleet&) = delete;
  TFleet& operator=(const TFleet&) = delete;

  // Runs every target to its end, waiting on the caller's thread, which
  // every tickMs calls the observer's OnTick and asks `stopWanted` (when
  // given) whether to Stop. Returns each target's outcome, in the targets'
  // order.
  std::vector<TTargetOutcome> Run(const std::function<bool()>& stopWanted = {}, int tickMs = 100);

  // From any thread, any number of times: every run under way stops as a
  // single run stops (its stop line and #50), no attempt starts any more.
  void Stop();
  bool StopRequested() const { return stopRequested_; }

 private:
  class TTargetObserver;
  std::vector<std::thread> StartWorkers(int workers);
  void Worker();
  TTargetOutcome Program(int target);
  TAttempt Attempt(int target, int number);
  TRunResult RunOnce(int target, IRunObserver& reports);
  // Waits the pause before another attempt; false when a stop cut it short.
  bool PauseBeforeRetry();

  std::vector<TFleetTarget> targets_;
  TFleetOptions options_;
  IFleetObserver& observer_;
  std::vector<TTargetOutcome> outcomes_;

  std::mutex observerMutex_;  // one observer call at a time

  std::atomic<bool> stopRequested_{false};
  std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  size_t nextTarget_ = 0;
  int workersLeft_ = 0;
  std::vector<TProgrammingRun*> running_;
};
