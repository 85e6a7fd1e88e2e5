#include "app/shared/call_queue.h"

#include <QThread>
#include <utility>

TCallQueue::TCallQueue(QThread* thread) {
  if (thread != nullptr) moveToThread(thread);
  connect(this, &TCallQueue::Posted, this, &TCallQueue::RunOldest, Qt::QueuedConnection);
}

// Taken once more so that this thread sees the queue as the other one left it.
TCallQueue::~TCallQueue() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void TCallQueue::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  Q_EMIT Posted();
}

// One call per event: a call that opens a nested event loop leaves the ones
// after it to that loop's events, which run them in turn.
void TCallQueue::RunOldest() {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  call();
}
