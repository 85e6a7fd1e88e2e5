#include "programming/run_launch.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "firmware/firmware_image.h"

TRunRequest RequestForHeldImage(bool serviceOverride) {
  TRunRequest request;
  // The bytes are shared, not copied: a load while the run goes replaces
  // FirmwareImage.Bytes and leaves these alone.
  request.image = std::make_shared<const QByteArray>(FirmwareImage.Bytes);
  request.imageSha256 = FirmwareImage.Sha256;
  std::memcpy(request.expected.code.data(), ExpectedTypeCode, 4);
  request.expected.shortForm = ShortTypeCode;
  request.serviceOverride = serviceOverride;
  return request;
}

void TRunEventQueue::OnLine(const QString& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({false, line});
}

void TRunEventQueue::OnProgressDot() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({true, {}});
}

// Only the end wakes the waiting thread: lines may wait for its next round,
// and a run of many blocks costs no thread switch per block.
void TRunEventQueue::OnFinished(const TRunResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
  finishedChanged_.notify_all();
}

std::optional<TRunResult> TRunEventQueue::DeliverTo(IRunLog& log) {
  for (;;) {
    TEvent event;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (events_.empty()) return result_;
      event = std::move(events_.front());
      events_.pop_front();
    }
    // Outside the lock: the log may process events, which may take long.
    if (event.dot)
      log.AddProgressDot();
    else
      log.AddInfoLine(event.line);
  }
}

void TRunEventQueue::WaitForFinish(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  finishedChanged_.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return result_.has_value(); });
}

TRunResult RunWhilePumping(TRunRequest request, IRunLog& log, IEventPump& pump) {
  TRunEventQueue queue;
  const auto run = TProgrammingRun::Start(std::move(request), queue);
  for (;;) {
    if (const auto result = queue.DeliverTo(log)) {
      run->Wait();
      return *result;
    }
    pump.ProcessPendingEvents();
    queue.WaitForFinish(PumpIntervalMs);
  }
}
