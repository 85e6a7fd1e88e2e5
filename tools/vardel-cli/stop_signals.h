#pragma once
// Ctrl+C (SIGINT) and SIGTERM while a run goes: the first asks the run to
// stop, so that it ends with its stop line and "#50"; a second ends the
// program at once with status 130.

#include <atomic>

#include "exit_status.h"

class TStopSignals {
 public:
  // Installs the handlers; the destructor puts the previous ones back.
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // True once a first signal has come.
  static bool StopRequested();
};
