#include "programming/run_engine.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QThread>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "common/errors.h"
#include "lang/ulngstrings.h"
#include "links/serial_link.h"
#include "links/stop_signal.h"
#include "links/tcp_link.h"
#include "programming/frames.h"
#include "programming/run_context.h"
#include "programming/start_confirmation.h"

namespace {

int BlockCount(qint64 size) { return int((size + BlockSize - 1) / BlockSize); }

// The run's thread. Not QThread::create: that runs its function inside
// std::call_once, where ThreadSanitizer loses sight of the locks taken.
class TRunThread : public QThread {
 public:
  explicit TRunThread(std::function<void()> body) : body_(std::move(body)) {}

 protected:
  void run() override { body_(); }

 private:
  std::function<void()> body_;
};

std::atomic<int> threadStartFault{0};

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The descriptors a run takes once its thread goes (the thread's event
// dispatcher first: Qt cannot go on without it and ends the process), tried
// before the thread is made: the system's words when they are not there.
QString DescriptorShortage() {
  constexpr int Needed = 4;
  int fds[Needed];
  int made = 0;
  int error = 0;
  for (; made < Needed; ++made) {
    fds[made] = ::eventfd(0, EFD_CLOEXEC);
    if (fds[made] < 0) {
      error = errno;
      break;
    }
  }
  for (int i = 0; i < made; ++i) ::close(fds[i]);
  if (error == 0) return {};
  return QStringLiteral("Cannot open a descriptor for the run: ") + SystemText(error);
}

void* DoNothing(void*) { return nullptr; }

// QThread::start only warns when the system refuses a thread: ask the system
// once more for the reason it gives now.
QString ThreadStartFailure() {
  int error = threadStartFault.load();
  if (error == 0) {
    pthread_t probe;
    error = ::pthread_create(&probe, nullptr, DoNothing, nullptr);
    if (error == 0) ::pthread_join(probe, nullptr);
  }
  QString text = QStringLiteral("Cannot start a thread for the run");
  if (error != 0) text += QStringLiteral(": ") + SystemText(error);
  return text;
}

// The stage a run that never began reports: the first of its transport.
TRunStage FirstStage(const TRunRequest& request) {
  return request.transport == TTransportKind::Lan ? TRunStage::EchoRequest : TRunStage::Connecting;
}

}  // namespace

void FailRunThreadStartsForTests(int error) { threadStartFault.store(error); }

QString StageText(TRunStage stage) { return Msg(MsgStageFirst + int(stage)); }

QString ErrorCause(const std::exception& error) {
  if (auto* connect = dynamic_cast<const TcpConnectError*>(&error)) return connect->Cause();
  return ErrorText(error);
}

TRunContext::TRunContext(const TRunRequest& request, IRunObserver& observer, TStopSignal& stop)
    : request_(request), observer_(observer), stop_(stop) {
  progress_.totalBytes = request.image ? request.image->size() : 0;
  progress_.blockCount = BlockCount(progress_.totalBytes);
}

void TRunContext::OnStage(TRunStage stage) {
  progress_.stage = stage;
  observer_.OnProgress(progress_);
}

void TRunContext::OnBlockAcknowledged(int length) {
  progress_.bytesSent += length;
  ++progress_.blocksSent;
  observer_.OnProgress(progress_);
}

TProcedureRun TRunContext::Procedure(IProgrammingTransport& transport,
                                     const TProcedureTimings& timings) {
  return {*this,  transport, *request_.image, request_.expected, request_.serviceOverride, timings,
          &stop_, this};
}

TRunResult TRunContext::End(int code) {
  if (code == RunStoppedByUser) AddInfoLine(Msg(MsgStopLine));
  LogRunEnd(*this, code);
  TRunResult result;
  result.outcome = code == RunSucceeded ? TRunOutcome::Succeeded : TRunOutcome::Failed;
  result.code = code;
  result.stage = code == RunSucceeded ? TRunStage::Done : progress_.stage;
  if (code != RunSucceeded && code != RunStoppedByUser) result.cause = cause_;
  return result;
}

TRunResult TRunContext::NoEchoReply() const {
  return {TRunOutcome::NoEchoReply, RunNoEchoReply, TRunStage::EchoRequest, {}};
}

TRunResult TRunContext::NotStarted(const QString& cause) const {
  return {TRunOutcome::NotStarted, RunNotStarted, progress_.stage, cause};
}

bool TRunContext::StopBeforeFirstFrame() {
  if (request_.stopWanted && request_.stopWanted()) stop_.Request();
  return stop_.Requested();
}

namespace {

TRunResult RunToItsEnd(const TRunRequest& request, IRunObserver& observer, TStopSignal& stop) {
  TRunContext context(request, observer, stop);
  try {
    // A stop that came before the run began: nothing is sent, not even the
    // echo request, and the run ends as any stopped run.
    if (context.StopBeforeFirstFrame()) return context.End(RunStoppedByUser);
    return request.transport == TTransportKind::Lan ? RunOverLan(context) : RunOverCom(context);
  } catch (const std::exception& e) {
    // Nothing the runs leave to escape gets here; should anything, the
    // presenter still gets its one result.
    return context.NotStarted(ErrorText(e));
  }
}

// The run from its first step to its result, without the result's report;
// the confirmation after its end lines, when asked for.
TRunResult CarryOutRun(const TRunRequest& request, IRunObserver& observer, TStopSignal& stop) {
  TRunResult result = RunToItsEnd(request, observer, stop);
  if (request.confirmSeconds > 0 && result.Succeeded()) {
    observer.OnConfirming();
    const TStartConfirmation seen = ConfirmStart(request, stop);
    result.confirmation = seen.confirmed ? TConfirmation::Confirmed : TConfirmation::Unconfirmed;
    result.confirmSeconds = seen.seconds;
  }
  return result;
}

}  // namespace

TRunResult ExecuteRun(const TRunRequest& request, IRunObserver& observer, TStopSignal& stop) {
  observer.OnBegin(request);
  const TRunResult result = CarryOutRun(request, observer, stop);
  observer.OnFinished(result);
  return result;
}

struct TProgrammingRun::TState {
  TState(TRunRequest request, IRunObserver& observer, std::optional<TRunGuard> guard)
      : request(std::move(request)), observer(observer), guard(std::move(guard)) {}

  // What the run needs before its thread goes; empty when it has it all.
  QString Prepare() {
    try {
      stop = std::make_unique<TStopSignal>();
    } catch (const std::exception& e) {
      return ErrorText(e);
    }
    return DescriptorShortage();
  }

  // Starts the run's thread; it waits for Go. Empty when it started.
  QString StartThread() {
    thread = std::make_unique<TRunThread>([this] {
      AwaitGo();
      Body();
    });
    thread->setObjectName(QStringLiteral("vardel-run"));
    if (threadStartFault.load() == 0) thread->start();
    // A thread that ran and ended is finished; one that never began is neither.
    if (thread->isRunning() || thread->isFinished()) return {};
    return ThreadStartFailure();
  }

  void Go() {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
    changed.notify_all();
  }

  void AwaitGo() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return go; });
  }

  void Body() {
    const TRunResult ended = CarryOutRun(request, observer, *stop);
    // The port dies on the thread it lived on.
    request.openedComPort.reset();
    Finish(ended);
  }

  // The run could not begin: it ends on the caller's thread.
  void EndUnstarted(const QString& cause) {
    request.openedComPort.reset();
    Finish({TRunOutcome::NotStarted, RunNotStarted, FirstStage(request), cause});
  }

  void Finish(const TRunResult& ended) {
    if (guard) guard->Release();
    observer.OnFinished(ended);
    std::lock_guard<std::mutex> lock(mutex);
    result = ended;
    finished = true;
    changed.notify_all();
  }

  TRunRequest request;
  IRunObserver& observer;
  std::optional<TRunGuard> guard;
  std::unique_ptr<TStopSignal> stop;  // null only in a run that could not begin
  std::unique_ptr<QThread> thread;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool go = false;
  bool finished = false;
  TRunResult result;
};

TProgrammingRun::TProgrammingRun(std::shared_ptr<TState> state) : state_(std::move(state)) {}

namespace {

std::mutex admissionMutex;
std::shared_ptr<const TRunAdmission> admissionNow;

std::shared_ptr<const TRunAdmission> CurrentAdmission() {
  std::lock_guard<std::mutex> lock(admissionMutex);
  return admissionNow;
}

}  // namespace

void SetRunAdmission(TRunAdmission admission) {
  std::lock_guard<std::mutex> lock(admissionMutex);
  admissionNow = admission ? std::make_shared<const TRunAdmission>(std::move(admission)) : nullptr;
}

QString AdmissionRefusal(const TRunRequest& request) {
  const std::shared_ptr<const TRunAdmission> admission = CurrentAdmission();
  return admission ? (*admission)(request) : QString();
}

std::unique_ptr<TProgrammingRun> TProgrammingRun::Start(TRunRequest request,
                                                        IRunObserver& observer) {
  return Launch(std::move(request), observer, std::nullopt);
}

std::unique_ptr<TProgrammingRun> TProgrammingRun::Start(TRunRequest request, IRunObserver& observer,
                                                        TRunGuard guard) {
  return Launch(std::move(request), observer, std::move(guard));
}

std::unique_ptr<TProgrammingRun> TProgrammingRun::Launch(TRunRequest request,
                                                         IRunObserver& observer,
                                                         std::optional<TRunGuard> guard) {
  observer.OnBegin(request);
  QString refused;
  if (const std::shared_ptr<const TRunAdmission> admission = CurrentAdmission())
    refused = (*admission)(request);
  auto state = std::make_shared<TState>(std::move(request), observer, std::move(guard));
  QString cause = refused.isEmpty() ? state->Prepare() : refused;
  if (cause.isEmpty()) cause = state->StartThread();
  if (!cause.isEmpty()) {
    state->EndUnstarted(cause);
  } else {
    // The port goes to the run's thread before the run touches it.
    if (state->request.openedComPort)
      state->request.openedComPort->MoveToThread(state->thread.get());
    state->Go();
  }
  return std::unique_ptr<TProgrammingRun>(new TProgrammingRun(std::move(state)));
}

TProgrammingRun::~TProgrammingRun() {
  Stop();
  // Our own hand-over first: the thread's last touch of the state is under
  // our mutex, which ThreadSanitizer sees; QThread's wait uses Qt's futex.
  Wait(-1);
  if (state_->thread) state_->thread->wait();
}

void TProgrammingRun::Stop() {
  if (state_->stop) state_->stop->Request();
}

bool TProgrammingRun::StopRequested() const { return state_->stop && state_->stop->Requested(); }

bool TProgrammingRun::Wait(int ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  const auto done = [this] { return state_->finished; };
  if (ms < 0) {
    state_->changed.wait(lock, done);
    return true;
  }
  return state_->changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

bool TProgrammingRun::Finished() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->finished;
}

TRunResult TProgrammingRun::Result() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->result;
}
