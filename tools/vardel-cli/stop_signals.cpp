#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t signalled = 0;
struct sigaction previousInt, previousTerm;

void OnSignal(int) {
  if (signalled) _exit(ExitStoppedBySignal);
  signalled = 1;
}

}  // namespace

TStopSignals::TStopSignals() {
  signalled = 0;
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

bool TStopSignals::StopRequested() { return signalled != 0; }
