/*
 * Latches a stop request and passes it on three ways: a readable descriptor for polls, callbacks
 * for blocking calls, a condition variable for timed sleeps. One mutex orders the request against
 * registrations and sleeps; the plain queries read just the atomic flag. Nothing clears the flag
 * again.
 */
#include "links/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

TStopSignal::TStopSignal() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0)
    throw std::runtime_error(std::string("Cannot make the stop signal's event descriptor: ") +
                             std::strerror(errno));
}

TStopSignal::~TStopSignal() { ::close(wakeFd_); }

void TStopSignal::Request() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock although atomic: otherwise a WaitFor() that had just read false could miss
  // the notify and sleep its full time.
  if (requested_.exchange(true)) return;
  const std::uint64_t one = 1;
  // Readable from now on; a full counter cannot happen with one write.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  for (auto& breakWait : callbacks_) breakWait();
  changed_.notify_all();
}

bool TStopSignal::Requested() const { return requested_.load(); }

void TStopSignal::ThrowIfRequested() const {
  if (Requested()) throw TRunStopped{};
}

bool TStopSignal::WaitFor(int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative ms counts as 0, so WaitFor(-5) just reports the flag; the predicate also absorbs
  // spurious wake-ups.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                           [this] { return requested_.load(); });
}

TStopSignal::TCallback::TCallback(TStopSignal& signal, std::function<void()> breakWait)
    : signal_(signal) {
  std::lock_guard<std::mutex> lock(signal_.mutex_);
  entry_ = signal_.callbacks_.insert(signal_.callbacks_.end(), std::move(breakWait));
  // With the lock held, a request came either before this, and the call is made here, or comes
  // later and finds the entry listed: never missed, never doubled.
  if (signal_.requested_) (*entry_)();
}

TStopSignal::TCallback::~TCallback() {
  std::lock_guard<std::mutex> lock(signal_.mutex_);
  // A list iterator stays valid while other callbacks come and go.
  signal_.callbacks_.erase(entry_);
}
