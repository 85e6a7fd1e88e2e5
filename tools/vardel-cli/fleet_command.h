#pragma once
// `vardel-cli program` with several targets, --json or --retries: the file is
// checked once, then every target is a run of its own on the engine, at most
// --jobs at once.

#include <QString>
#include <vector>

#include "programming/run_targets.h"

struct TFleetCommand {
  std::vector<TRunTarget> targets;
  QString file;
  TComPortRoots portRoots;  // where COM ports are found; empty: the system's
  int jobs = 0;             // 0: all targets at once
  int retries = 0;
  bool json = false;
  bool serviceOverride = false;
};

// Carries the command out and returns the exit status: 0 when every target
// was programmed, 1 when any failed, 2 when the file check stopped the call,
// 130 when SIGINT or SIGTERM stopped it.
int RunFleetCommand(const TFleetCommand& command);
