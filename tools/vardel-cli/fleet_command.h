#pragma once
// `vardel-cli program` with several targets, --json or --retries: the file is
// checked once, then every target is a run of its own on the engine, at most
// --jobs at once.

#include <QString>
#include <vector>

#include "exit_status.h"
#include "journal/run_recorder.h"
#include "programming/run_targets.h"

struct TFleetTarget;
struct TTargetOutcome;
class IFleetObserver;

struct TFleetCommand {
  std::vector<TRunTarget> targets;
  QString file;
  TComPortRoots portRoots;  // where COM ports are found; empty: the system's
  int jobs = 0;             // 0: all targets at once
  int retries = 0;
  bool json = false;
  bool serviceOverride = false;
  // --operator (null: the login name) and --order (null: none); each
  // target's serial is its own (TRunTarget::Serial).
  QString operatorName;
  QString workOrder;
  QString reprogramReason;  // --reprogram
  int confirmSeconds = 0;   // --confirm: 0, the wait for each device to start is not asked
};

// What the records of the command's runs carry beside their runs.
TRecordContext RecordContextOf(const TFleetCommand& command);

// Carries the command out and returns the exit status: 0 when every target
// was programmed, 1 when any failed, 2 when the file check stopped the call,
// 130 when SIGINT or SIGTERM stopped it.
TExitStatus RunFleetCommand(const TFleetCommand& command);

// The targets, made already, run as one fleet of the command's jobs and
// retries, each run recorded in the journal: at most as many at once as the
// process's descriptor and thread limits leave (a larger --jobs is lowered
// with one warning), and Ctrl+C keeps any run that has not sent yet from
// sending. The file check has passed.
std::vector<TTargetOutcome> RunFleetTargets(std::vector<TFleetTarget> targets,
                                            const TFleetCommand& command, IFleetObserver& observer);
