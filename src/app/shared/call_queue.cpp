#include "app/shared/call_queue.h"

#include <QThread>
#include <utility>

TCallQueue::TCallQueue(QThread* thread) {
  if (thread != nullptr) moveToThread(thread);
  connect(this, &TCallQueue::Posted, this, &TCallQueue::RunPosted, Qt::QueuedConnection);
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

void TCallQueue::RunPosted() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    calls.swap(calls_);
  }
  for (auto& call : calls) call();
}
