#include "station/station.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <set>

#include "common/errors.h"
#include "journal/run_tally.h"
#include "links/stop_signal.h"
#include "programming/procedure.h"
#include "station/jig_probe.h"

void TJigCounters::Count(const TRunResult& result, int attempt) {
  if (attempt == 1) ++seen;
  const TRunTally tally = TallyOf(result);
  if (attempt == 1 && TriedDevice(tally)) ++firstTried;
  switch (tally) {
    case TRunTally::Programmed:
      ++programmed;
      if (attempt == 1) ++firstPass;
      break;
    case TRunTally::Failed:
      ++(TypeRefused(result) ? refused : failed);
      break;
    case TRunTally::Stopped:
      ++stopped;
      break;
    case TRunTally::NotStarted:
      ++notStarted;
      break;
  }
}

void TJigCounters::Add(const TJigCounters& other) {
  seen += other.seen;
  programmed += other.programmed;
  failed += other.failed;
  refused += other.refused;
  stopped += other.stopped;
  notStarted += other.notStarted;
  firstPass += other.firstPass;
  firstTried += other.firstTried;
}

bool TypeRefused(const TRunResult& result) {
  return result.outcome == TRunOutcome::Failed &&
         (result.code == RunFourByteTypeRejected || result.code == RunTwoByteTypeRejected);
}

bool LeftInBootloader(const TRunResult& result) {
  if (result.outcome != TRunOutcome::Failed) return false;
  switch (result.stage) {
    case TRunStage::Reconnecting:
    case TRunStage::Greeting:
    case TRunStage::SizeAnnouncement:
    case TRunStage::Blocks:
      return true;
    default:
      return false;
  }
}

TJigState StateAfter(const TRunResult& result) {
  if (result.Succeeded()) return TJigState::Done;
  if (TypeRefused(result)) return TJigState::Refused;
  switch (TallyOf(result)) {
    case TRunTally::Stopped:
      return TJigState::Stopped;
    case TRunTally::NotStarted:
      return TJigState::NotStarted;
    default:
      return TJigState::Failed;
  }
}

struct TStation::TJigSlot {
  TJigState state = TJigState::Waiting;
  TJigCounters counters;
  TProgrammingRun* run = nullptr;  // the run under way
  bool retryWanted = false;
  bool inBootloader = false;  // the last run left the device in its bootloader
  QString serial;             // the unit on the jig; empty: none
  QString reprogramReason;    // its retry's, given with it
  // Never emptied, so a text is reported once per jig for the station's whole life, not once per
  // device.
  std::set<QString> problemsSaid;
};

// One run's reports, passed on with the jig's number, one call at a time.
class TStation::TJigRunObserver : public IRunObserver {
 public:
  TJigRunObserver(TStation& station, int jig) : station_(station), jig_(jig) {}
  void OnLine(const QString& line) override {
    std::lock_guard<std::mutex> lock(station_.observerMutex_);
    station_.observer_.OnLine(jig_, line);
  }
  void OnProgressDot() override {
    std::lock_guard<std::mutex> lock(station_.observerMutex_);
    station_.observer_.OnProgressDot(jig_);
  }
  void OnProgress(const TRunProgress& progress) override {
    std::lock_guard<std::mutex> lock(station_.observerMutex_);
    station_.observer_.OnProgress(jig_, progress);
  }
  void OnConfirming() override {
    confirmingAt_ = clock_.nsecsElapsed();
    station_.SetState(jig_, TJigState::Confirming);
    std::lock_guard<std::mutex> lock(station_.observerMutex_);
    station_.observer_.OnConfirming(jig_);
  }
  void OnFinished(const TRunResult& result) override {
    std::lock_guard<std::mutex> lock(station_.observerMutex_);
    station_.observer_.OnRunFinished(jig_, result);
  }
  // From the run's start to its end lines.
  double Seconds() const {
    return double(confirmingAt_ >= 0 ? confirmingAt_ : clock_.nsecsElapsed()) / 1e9;
  }

 private:
  TStation& station_;
  int jig_;
  QElapsedTimer clock_ = Started();
  qint64 confirmingAt_ = -1;  // when the wait for the device to start began

  static QElapsedTimer Started() {
    QElapsedTimer clock;
    clock.start();
    return clock;
  }
};

TStation::TStation(std::vector<TJig> jigs, const TStationOptions& options,
                   IStationObserver& observer)
    : jigs_(std::move(jigs)),
      options_(options),
      observer_(observer),
      probeStop_(std::make_unique<TStopSignal>()) {
  for (size_t i = 0; i < jigs_.size(); ++i) slots_.push_back(std::make_unique<TJigSlot>());
}

TStation::~TStation() {
  Stop();
  for (const auto& thread : threads_) thread->wait();
  // Each jig's thread ends inside mutex_, its last wake-up of ended_ with it:
  // taking the lock once more orders those ends before the members go, where
  // QThread::wait's own futex says nothing to the thread checker.
  std::lock_guard<std::mutex> lock(mutex_);
}

void TStation::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before any thread starts, since each thread takes 1 off as it ends. Before Start it is
    // 0, so Wait and Ended already report that all jigs have ended.
    jigsLeft_ = JigCount();
  }
  for (int jig = 0; jig < JigCount(); ++jig) {
    threads_.emplace_back(QThread::create([this, jig] { Watch(jig); }));
    threads_.back()->start();
  }
}

void TStation::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  probeStop_->Request();
  for (const auto& slot : slots_)
    if (slot->run != nullptr) slot->run->Stop();
  ended_.notify_all();
  if (options_.serials) options_.serials->Wake();
}

void TStation::Retry(int jig, const QString& reprogramReason) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[size_t(jig)]->retryWanted = true;
  if (!reprogramReason.isEmpty()) slots_[size_t(jig)]->reprogramReason = reprogramReason;
}

bool TStation::Wait(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto done = [this] { return jigsLeft_ == 0; };
  if (ms < 0) {
    ended_.wait(lock, done);
    return true;
  }
  return ended_.wait_for(lock, std::chrono::milliseconds(ms), done);
}

bool TStation::Ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jigsLeft_ == 0;
}

TJigState TStation::State(int jig) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[size_t(jig)]->state;
}

TJigCounters TStation::Counters(int jig) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[size_t(jig)]->counters;
}

TJigCounters TStation::Total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  TJigCounters total;
  for (const auto& slot : slots_) total.Add(slot->counters);
  return total;
}

void TStation::SetState(int jig, TJigState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[size_t(jig)]->state = state;
}

// One device after the other: wait for it, program it, wait until it is
// taken off (or retried), and again.
void TStation::Watch(int jig) {
  try {
    while (AwaitDevice(jig)) {
      {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observer_.OnPresent(jig);
      }
      if (options_.serials && !AwaitSerial(jig)) break;
      for (int attempt = 1;; ++attempt) {
        double seconds = 0;
        const TRunResult result = RunDevice(jig, attempt, seconds);
        Count(jig, result, attempt);
        {
          std::lock_guard<std::mutex> lock(observerMutex_);
          observer_.OnResult(jig, result, seconds);
          observer_.OnCounters(jig, Counters(jig), Total());
        }
        if (Ending()) break;
        if (!AwaitRemovalOrRetry(jig, !result.Succeeded(),
                                 result.Succeeded() ? options_.restartWindowMs : 0))
          break;
      }
      if (options_.serials) ReleaseSerial(jig);
      if (Ending()) break;
      {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observer_.OnGone(jig);
      }
    }
  } catch (const TRunStopped&) {
  }
  if (options_.serials) ReleaseSerial(jig);
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[size_t(jig)]->state = TJigState::Stopped;
  --jigsLeft_;
  ended_.notify_all();
}

void TStation::ReportProblem(int jig, const QString& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // insert gives false for a text already in the set. mutex_ is released before observerMutex_
    // is taken, as holding both in this order could deadlock with Watch.
    if (!slots_[size_t(jig)]->problemsSaid.insert(text).second) return;
  }
  std::lock_guard<std::mutex> lock(observerMutex_);
  observer_.OnProbeProblem(jig, text);
}

bool TStation::Probe(int jig, bool arriving) {
  const TProbeTimings timings{options_.probeConnectMs, options_.probeAnswerMs};
  TProbeAsk ask = TProbeAsk::Arrival;
  if (!arriving) {
    std::lock_guard<std::mutex> lock(mutex_);
    ask = slots_[size_t(jig)]->inBootloader ? TProbeAsk::RemovalFromBootloader : TProbeAsk::Removal;
  }
  const TProbeAnswer answer = ProbeJig(jigs_[size_t(jig)].request, ask, timings, *probeStop_);
  if (!answer.problem.isEmpty()) ReportProblem(jig, answer.problem);
  return answer.present;
}

// Probes about every interval until a device answers; false when the
// station ends first.
bool TStation::AwaitDevice(int jig) {
  SetState(jig, TJigState::Waiting);
  while (!Ending()) {
    QElapsedTimer clock;
    clock.start();
    if (Probe(jig, true)) return true;
    // The probe's own time is part of the interval: with 500 ms, a probe of 120 ms leaves a wait
    // of 380, and one of 600 leaves none.
    const int rest = options_.probeIntervalMs - int(clock.elapsed());
    if (rest > 0 && probeStop_->WaitFor(rest)) return false;
  }
  return false;
}

bool TStation::AwaitSerial(int jig) {
  TSerialFeed& feed = *options_.serials;
  const auto ending = [this] { return stopping_ || reachedCount_; };
  if (feed.Required() && feed.Waiting() == 0) {
    SetState(jig, TJigState::AwaitingSerial);
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_.OnAwaitingSerial(jig);
  }
  const std::optional<QString> serial = feed.Take(jig, ending);
  if (!serial) {
    if (ending() || feed.Exhausted()) return false;
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[size_t(jig)]->serial = *serial;
    }
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_.OnSerial(jig, *serial);
  }
  // The last serial is taken: the jigs that wait for devices end now.
  if (feed.Exhausted()) probeStop_->Request();
  return true;
}

void TStation::ReleaseSerial(int jig) {
  QString serial;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TJigSlot& slot = *slots_[size_t(jig)];
    serial.swap(slot.serial);
    slot.reprogramReason.clear();
  }
  if (!serial.isEmpty()) options_.serials->Release(serial);
}

bool TStation::AwaitRemovalOrRetry(int jig, bool retryAllowed, int holdMs) {
  QElapsedTimer sinceSeen;  // the run's own connection is the last sign so far
  sinceSeen.start();
  QElapsedTimer sinceRun;
  sinceRun.start();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[size_t(jig)]->retryWanted = false;
  }
  while (!Ending()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TJigSlot& slot = *slots_[size_t(jig)];
      if (slot.retryWanted && retryAllowed) {
        slot.retryWanted = false;
        return true;
      }
      slot.retryWanted = false;
    }
    QElapsedTimer clock;
    clock.start();
    if (Probe(jig, false))
      sinceSeen.restart();
    else if (sinceSeen.elapsed() >= options_.goneAfterMs && sinceRun.elapsed() >= holdMs)
      return false;
    const int rest = options_.probeIntervalMs - int(clock.elapsed());
    if (rest > 0 && probeStop_->WaitFor(rest)) return false;
  }
  return false;
}

TRunResult TStation::RunDevice(int jig, int attempt, double& seconds) {
  SetState(jig, TJigState::Programming);
  TRunRequest request = jigs_[size_t(jig)].request;
  if (options_.serials) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const TJigSlot& slot = *slots_[size_t(jig)];
      request.unitSerial = slot.serial;
      if (!slot.reprogramReason.isEmpty()) request.reprogramReason = slot.reprogramReason;
    }
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_.OnRunUnit(jig, request.unitSerial, request.reprogramReason);
  }
  {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_.OnRunStarted(jig, attempt);
  }
  // A stop that comes while the run's thread starts keeps it from sending.
  request.stopWanted = [this, outside = request.stopWanted] {
    return stopping_.load() || (outside && outside());
  };
  TJigRunObserver reports(*this, jig);
  std::unique_ptr<TProgrammingRun> run = TProgrammingRun::Start(std::move(request), reports);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[size_t(jig)]->run = run.get();
    if (stopping_) run->Stop();
  }
  run->Wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[size_t(jig)]->run = nullptr;
    slots_[size_t(jig)]->inBootloader = LeftInBootloader(run->Result());
  }
  seconds = reports.Seconds();
  return run->Result();
}

void TStation::Count(int jig, const TRunResult& result, int attempt) {
  std::lock_guard<std::mutex> lock(mutex_);
  TJigSlot& slot = *slots_[size_t(jig)];
  slot.state = StateAfter(result);
  slot.counters.Count(result, attempt);
  if (options_.count <= 0 || !result.Succeeded()) return;
  int programmed = 0;
  for (const auto& each : slots_) programmed += each->counters.programmed;
  if (programmed >= options_.count) {
    reachedCount_ = true;
    probeStop_->Request();
    ended_.notify_all();
    if (options_.serials) options_.serials->Wake();
  }
}
