#include "programming/run_engine.h"

#include <QThread>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "common/errors.h"
#include "lang/ulngstrings.h"
#include "programming/frames.h"
#include "programming/run_context.h"
#include "links/serial_link.h"
#include "links/stop_signal.h"
#include "links/tcp_link.h"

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

}  // namespace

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

namespace {

// The run from its first step to its result, without the result's report.
TRunResult CarryOutRun(const TRunRequest& request, IRunObserver& observer, TStopSignal& stop) {
  TRunContext context(request, observer, stop);
  try {
    return request.transport == TTransportKind::Lan ? RunOverLan(context) : RunOverCom(context);
  } catch (const std::exception& e) {
    // Nothing the runs leave to escape gets here; should anything, the
    // presenter still gets its one result.
    return context.NotStarted(ErrorText(e));
  }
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

  void Body() {
    const TRunResult ended = CarryOutRun(request, observer, stop);
    // The port dies on the thread it lived on.
    request.openedComPort.reset();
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
  TStopSignal stop;
  std::unique_ptr<QThread> thread;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  TRunResult result;
};

TProgrammingRun::TProgrammingRun(std::shared_ptr<TState> state) : state_(std::move(state)) {}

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
  auto state = std::make_shared<TState>(std::move(request), observer, std::move(guard));
  TState* body = state.get();
  state->thread = std::make_unique<TRunThread>([body] { body->Body(); });
  state->thread->setObjectName(QStringLiteral("vardel-run"));
  if (state->request.openedComPort) state->request.openedComPort->MoveToThread(state->thread.get());
  state->thread->start();
  return std::unique_ptr<TProgrammingRun>(new TProgrammingRun(std::move(state)));
}

TProgrammingRun::~TProgrammingRun() {
  Stop();
  // Our own hand-over first: the thread's last touch of the state is under
  // our mutex, which ThreadSanitizer sees; QThread's wait uses Qt's futex.
  Wait(-1);
  state_->thread->wait();
}

void TProgrammingRun::Stop() { state_->stop.Request(); }

bool TProgrammingRun::StopRequested() const { return state_->stop.Requested(); }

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
