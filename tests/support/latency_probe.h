#pragma once
// A probe of the window thread's answering: how long events posted to it
// from another thread waited before it handled them.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Posts an event to the window's thread every few milliseconds from a thread
// of its own, and notes how long each one waited before that thread handled
// it: a window thread held by a device's wait shows as a long wait. The post
// times go through a lock of ours, not inside the events, so that
// ThreadSanitizer sees how they pass from one thread to the other.
class TLatencyProbe : public QObject {
 public:
  TLatencyProbe() {
    clock_.start();
    poster_ = std::thread([this] {
      while (!stop_) {
        auto* probe = new QEvent(kProbeEvent);
        {
          std::lock_guard<std::mutex> guard(lock_);
          posted_.push_back(clock_.elapsed());
        }
        QCoreApplication::postEvent(this, probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~TLatencyProbe() override {
    stop_ = true;
    poster_.join();
    QCoreApplication::removePostedEvents(this);
  }

  // The longest wait of the events posted from fromMs on, and how many there were.
  std::pair<qint64, int> LongestWaitSince(qint64 fromMs) const {
    std::lock_guard<std::mutex> guard(lock_);
    qint64 longest = 0;
    int count = 0;
    for (const auto& [postedAt, handledAt] : handled_) {
      if (postedAt < fromMs) continue;
      longest = std::max(longest, handledAt - postedAt);
      ++count;
    }
    return {longest, count};
  }
  qint64 Now() const { return clock_.elapsed(); }

 protected:
  bool event(QEvent* event) override {
    // The lock comes first: it orders this look at the event after its making.
    std::unique_lock<std::mutex> guard(lock_);
    if (event->type() != kProbeEvent || posted_.empty()) {
      guard.unlock();
      return QObject::event(event);
    }
    // Events reach their receiver in the order they were posted.
    handled_.emplace_back(posted_.front(), clock_.elapsed());
    posted_.pop_front();
    return true;
  }

 private:
  static constexpr QEvent::Type kProbeEvent = QEvent::Type(QEvent::User + 1);
  QElapsedTimer clock_;
  std::atomic<bool> stop_{false};
  std::thread poster_;
  mutable std::mutex lock_;
  std::deque<qint64> posted_;                       // post times of events not yet handled
  std::vector<std::pair<qint64, qint64>> handled_;  // post and handling times
};
