#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

// Read by the runs' threads too, so a lock-free atomic (safe in a signal
// handler as well) rather than a volatile flag.
std::atomic<int> signalled{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previousInt, previousTerm;

void OnSignal(int) {
  if (signalled.exchange(1) != 0) _exit(ExitStoppedBySignal);
}

}  // namespace

TStopSignals::TStopSignals() {
  signalled.store(0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // The run's thread may take the signal in the middle of a system call.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previousInt);
  ::sigaction(SIGTERM, &action, &previousTerm);
}

TStopSignals::~TStopSignals() {
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
}

bool TStopSignals::StopRequested() { return signalled.load() != 0; }
