// The queue of calls through which the windows' observers hand their reports
// to the window's thread: the calls run there in the order they were posted,
// the ones after a call that opens a nested event loop (a message box) run
// inside that loop as a queued signal's would, and once the queue is gone
// nothing posted to it runs.

#include "app/shared/call_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Generous: the calls need only the window's thread to come round to them.
constexpr int kLimitMs = 20000;

// What the calls did, in order; read on the window's thread once they ran.
class TTrace {
 public:
  void Add(int step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(step);
  }
  std::vector<int> Steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  size_t Size() { return Steps().size(); }

 private:
  std::mutex mutex_;
  std::vector<int> steps_;
};

TEST(CallQueueTest, CallsFromAnotherThreadRunHereInTheirOrder) {
  TCallQueue queue;
  TTrace trace;
  std::vector<QThread*> ranOn;
  constexpr int kCalls = 500;
  std::thread poster([&] {
    for (int i = 0; i < kCalls; ++i)
      queue.Post([&, i] {
        trace.Add(i);
        ranOn.push_back(QThread::currentThread());
      });
  });
  poster.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return trace.Size() == kCalls; }, kLimitMs));
  const std::vector<int> steps = trace.Steps();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(steps[size_t(i)], i);
  for (QThread* thread : ranOn) EXPECT_EQ(thread, QThread::currentThread());
}

// A warning box waits in an event loop of its own: the reports that came
// behind the one that opened it go on meanwhile, and in their order, as they
// did when each came as a queued signal.
TEST(CallQueueTest, CallsAfterOneInANestedLoopRunInsideItInOrder) {
  TCallQueue queue;
  TTrace trace;
  bool othersRanInside = false;
  std::thread poster([&] {
    queue.Post([&] {
      trace.Add(1);
      othersRanInside = QTest::qWaitFor([&] { return trace.Size() == 3; }, kLimitMs);
      trace.Add(4);
    });
    queue.Post([&] { trace.Add(2); });
    queue.Post([&] { trace.Add(3); });
  });
  poster.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return trace.Size() == 4; }, 2 * kLimitMs));
  EXPECT_TRUE(othersRanInside);
  EXPECT_EQ(trace.Steps(), (std::vector<int>{1, 2, 3, 4}));
}

// The window's parts end their observers' threads before the queue goes;
// whatever those threads posted and the window's thread had not yet run is
// dropped with it, never run on what is gone.
TEST(CallQueueTest, CallsNotYetRunAreDroppedWithTheQueue) {
  auto queue = std::make_unique<TCallQueue>();
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < 10; ++i) queue->Post([&] { ++ran; });
  });
  poster.join();
  queue.reset();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}

TEST(CallQueueTest, CallsRunOnTheThreadTheQueueWasGiven) {
  QThread thread;
  auto* queue = new TCallQueue(&thread);
  thread.start();
  std::atomic<QThread*> ranOn{nullptr};
  queue->Post([&] { ranOn = QThread::currentThread(); });
  queue->Post([] { QThread::currentThread()->quit(); });
  ASSERT_TRUE(thread.wait(kLimitMs));
  delete queue;
  EXPECT_EQ(ranOn.load(), &thread);
}

}  // namespace
