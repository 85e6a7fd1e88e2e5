#pragma once
// `vardel-cli station`: a production station on the command line. Every jig
// (a --lan address or a --com port) is watched for a device; each one that
// arrives is programmed with FILE as one ordinary run, journaled naming its
// jig, and the next run on that jig begins only after the jig was seen empty.
// Runs until Ctrl+C (or SIGTERM), or until --count devices were programmed.

#include <QString>
#include <vector>

#include "cli_call.h"
#include "programming/run_targets.h"
#include "programming/start_confirmation.h"
#include "station/station.h"

struct TStationCommand {
  std::vector<TRunTarget> jigs;
  QString file;
  TComPortRoots portRoots;  // where COM ports are found; empty: the system's
  int count = 0;            // 0: until Ctrl+C
  // How long after its run a programmed device's return is its restart.
  int restartWindowMs = DefaultRestartWindowMs;
  bool json = false;
  bool serviceOverride = false;
  // --operator (null: the login name) and --order (null: none).
  QString operatorName;
  QString workOrder;
  bool releasedOnly = false;
  QString shownFile;  // FILE as the user gave it, for a refusal's advice
  QString sigFile;    // --sig: the signature file read instead of FILE.sig
  // --serials: the units' serials in order, or read from stdin as they come.
  bool serials = false;
  bool serialsFromStdin = false;
  QStringList serialList;
  QString reprogramReason;  // --reprogram
  // How long each device is given to start its new firmware (0: not asked).
  int confirmSeconds = DefaultConfirmSeconds;
};

// Carries the command out and returns the exit status: 0 when it ended by
// --count with every run programmed, 1 when any run failed or refused its
// device's type, 2 when the file check stopped it, 130 after Ctrl+C or SIGTERM
// (runs under way stop with #50 and are journaled; the summary is printed).
TExitStatus RunStationCommand(const TStationCommand& command);

// The command line's station: its jigs, options and FILE, then the station.
TExitStatus RunStation(const TCliCall& call);
