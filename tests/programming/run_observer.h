#pragma once
// A presenter for engine tests: records what a run reports, on the run's
// thread, and lets the test wait for a line or a stage from its own.

#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "programming/run_engine.h"

class TRecordingObserver : public IRunObserver {
 public:
  // Called on the run's thread, with the lock released.
  std::function<void(const QString&)> onLine;
  std::function<void(const TRunProgress&)> onProgress;

  void OnLine(const QString& line) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_ << line;
      events_ << QStringLiteral("line");
    }
    changed_.notify_all();
    if (onLine) onLine(line);
  }

  // Dots grow on a line of their own, as the log panel shows them.
  void OnProgressDot() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!lines_.isEmpty() && lines_.last().startsWith(QLatin1Char('.')))
        lines_.last() += QLatin1Char('.');
      else
        lines_ << QStringLiteral(".");
      events_ << QStringLiteral("dot");
    }
    changed_.notify_all();
  }

  void OnProgress(const TRunProgress& progress) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.push_back(progress);
      events_ << QStringLiteral("progress");
    }
    changed_.notify_all();
    if (onProgress) onProgress(progress);
  }

  void OnConfirming() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_ << QStringLiteral("confirming");
    }
    changed_.notify_all();
  }

  // True once the wait for the device to start has begun (within ms).
  bool WaitForConfirming(int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return events_.contains(QStringLiteral("confirming")); });
  }

  void OnFinished(const TRunResult& result) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(result);
      events_ << QStringLiteral("finished");
    }
    changed_.notify_all();
  }

  QStringList Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  QStringList Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<TRunProgress> Progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::vector<TRunResult> Results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

  // True once the stage has been reported (within ms).
  bool WaitForStage(TRunStage stage, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const auto& p : progress_)
        if (p.stage == stage) return true;
      return false;
    });
  }

  // True once the line has been logged (within ms).
  bool WaitForLine(const QString& line, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return lines_.contains(line); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  QStringList lines_;
  QStringList events_;
  std::vector<TRunProgress> progress_;
  std::vector<TRunResult> results_;
};
