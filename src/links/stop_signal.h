#pragma once
// A run's stop request: set from any thread, seen by the run's waits. A wait
// on a file descriptor polls WakeFd() beside it; a wait that no descriptor can
// cut short (a blocking receive) registers a callback that breaks it.

#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

// Thrown by a link or a wait that a stop request cut short. Deliberately no
// std::exception: the exchanges turn those into "Connection error -
// exception!", and a stop must pass through them unlogged.
struct TRunStopped {};

class TStopSignal {
 public:
  TStopSignal();
  ~TStopSignal();
  TStopSignal(const TStopSignal&) = delete;
  TStopSignal& operator=(const TStopSignal&) = delete;

  // Any thread, any number of times; the callbacks run once, on the first.
  void Request();
  bool Requested() const;
  // Throws TRunStopped once a stop has been requested.
  void ThrowIfRequested() const;

  // Waits ms milliseconds; true when a stop request ended the wait early.
  bool WaitFor(int ms) const;

  // Readable once a stop has been requested; never read from.
  int WakeFd() const { return wakeFd_; }

  // Calls `breakWait` on the stopping thread when a stop is requested, or at
  // once when it has been already. The callback must be cheap and must not
  // call back into this signal; it runs under the signal's lock, so removing
  // it waits for a call under way.
  class TCallback {
   public:
    TCallback(TStopSignal& signal, std::function<void()> breakWait);
    ~TCallback();
    TCallback(const TCallback&) = delete;
    TCallback& operator=(const TCallback&) = delete;

   private:
    TStopSignal& signal_;
    std::list<std::function<void()>>::iterator entry_;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::atomic<bool> requested_{false};
  int wakeFd_ = -1;
  std::list<std::function<void()>> callbacks_;
};
