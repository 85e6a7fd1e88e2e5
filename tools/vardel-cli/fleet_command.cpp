#include "fleet_command.h"

#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "cli_journal.h"
#include "fleet_output.h"
#include "json_check_host.h"
#include "lang/ulngstrings.h"
#include "links/com_ports.h"
#include "programming/fleet_run.h"
#include "programming/run_launch.h"
#include "programming/run_limits.h"
#include "run_presenter.h"
#include "station/station_journal.h"
#include "station/station_refusal.h"
#include "stop_signals.h"
#include "terminal_host.h"
#include "terminal_progress.h"
#include "terminal_text.h"

namespace {

// One target: each attempt on the terminal exactly as a single call shows
// its run, and before each further attempt the line that tells which one it is.
class TSingleText : public IFleetObserver {
 public:
  TSingleText(TTerminalHost& host, int attempts)
      : host_(host), progress_(stdout, stderr), attempts_(attempts) {}
  void OnAttemptStarted(int, int attempt) override {
    if (attempt > 1) host_.AddInfoLine(Msg(MsgFleetAttempt).arg(attempt).arg(attempts_));
    // Each attempt gets a fresh presenter on the same progress display. The callbacks below use
    // the pointer unchecked, so they depend on this one coming first.
    presenter_ = std::make_unique<TSingleRunPresenter>(host_, progress_);
  }
  void OnLine(int, const QString& line) override { presenter_->OnLine(line); }
  void OnProgressDot(int) override { presenter_->OnProgressDot(); }
  void OnProgress(int, const TRunProgress& progress) override { presenter_->OnProgress(progress); }
  void OnAttemptFinished(int, const TAttempt& attempt, bool) override {
    presenter_->OnFinished(attempt.result);
    // Only a run that did not begin has its cause printed here, and the host's output is finished
    // before the error is written.
    if (attempt.result.outcome != TRunOutcome::NotStarted) return;
    host_.FinishOutput();
    std::fprintf(stderr, "error: %s\n",
                 TerminalSafe(attempt.result.cause).toLocal8Bit().constData());
    std::fflush(stderr);
  }

 private:
  TTerminalHost& host_;
  TTerminalProgress progress_;
  std::unique_ptr<TSingleRunPresenter> presenter_;
  int attempts_;
};

// Copies the base request, so targets differ only in their label and transport fields. A COM
// target is looked up here, before any run begins, and the request then holds the port's name and
// device.
TFleetTarget TargetOf(const TRunTarget& target, const TRunRequest& base,
                      const TComPortRoots& roots) {
  TFleetTarget fleetTarget{target.Label(), base};
  TRunRequest& request = fleetTarget.request;
  if (target.Kind == TRunTarget::TKind::Lan) {
    request.transport = TTransportKind::Lan;
    request.lanHost = target.Host;
    request.lanPort = target.Port;
  } else {
    request.transport = TTransportKind::Com;
    const ISequenceHost::TComPortChoice port = ComTargetPort(target, roots);
    request.comName = port.name;
    request.comDevicePath = port.device;
  }
  return fleetTarget;
}

QStringList LabelsOf(const std::vector<TRunTarget>& targets) {
  QStringList labels;
  for (const TRunTarget& target : targets) labels << target.Label();
  return labels;
}

// One target ends as a single run does; several end 0 when all were
// programmed, 1 when any was not.
TExitStatus ExitStatus(const std::vector<TTargetOutcome>& outcomes) {
  if (TStopSignals::StopRequested()) return ExitStoppedBySignal;
  if (outcomes.size() == 1) return ExitStatusFor(outcomes[0].last.result);
  for (const TTargetOutcome& outcome : outcomes)
    if (ExitStatusFor(outcome.last.result) != ExitOk) return ExitFailed;
  return ExitOk;
}

std::vector<TFleetTarget> TargetsOf(const TFleetCommand& command) {
  // One image for every run, held once.
  TRunRequest base = RequestForHeldImage(command.serviceOverride);
  base.reprogramReason = command.reprogramReason;
  std::vector<TFleetTarget> targets;
  for (const TRunTarget& target : command.targets) {
    targets.push_back(TargetOf(target, base, command.portRoots));
    // The check against a unit programmed twice reads it from the request.
    targets.back().request.unitSerial = target.Serial;
  }
  return targets;
}

std::vector<TTargetOutcome> RunTargets(const TFleetCommand& command, IFleetObserver& observer) {
  return RunFleetTargets(TargetsOf(command), command, observer);
}

// Released-only refuses the image once for every target, before any run
// sends a byte: each target's run journaled as not started, the error said
// as the host says a check's. True when refused.
bool RefusedAtStart(const TFleetCommand& command, TTerminalHost& host) {
  // The targets are made again below only for a refusal: no run follows it.
  if (AdmissionRefusal(RequestForHeldImage(command.serviceOverride)).isEmpty()) return false;
  std::vector<TJig> jigs;
  for (const TFleetTarget& target : TargetsOf(command))
    jigs.push_back({target.label, target.request});
  TCliJournal journal;
  TTargetRecords records = JigRecords(journal.Journal(), RecordContextOf(command), jigs);
  for (size_t i = 0; i < command.targets.size() && i < jigs.size(); ++i)
    records.SetUnitSerial(int(i), command.targets[i].Serial);
  const QString refusal = RefusedBeforeSending(jigs, records);
  if (refusal.isEmpty()) return false;
  host.ShowError(refusal);
  return true;
}

TExitStatus RunJson(const TFleetCommand& command) {
  QElapsedTimer clock;
  clock.start();
  TFleetJson json(stdout, LabelsOf(command.targets));
  TJsonCheckHost host(json);
  host.SetPathText(command.file);
  if (!FirmwareReadyForRun(host, command.serviceOverride)) return ExitStopped;
  if (RefusedAtStart(command, host)) return ExitStopped;
  const auto outcomes = RunTargets(command, json);
  json.PrintSummary(outcomes, double(clock.nsecsElapsed()) / 1e9);
  return ExitStatus(outcomes);
}

TExitStatus RunText(const TFleetCommand& command) {
  TTerminalHost host(stdout, stderr);
  host.SetPathText(command.file);
  if (!FirmwareReadyForRun(host, command.serviceOverride)) return ExitStopped;
  if (RefusedAtStart(command, host)) return ExitStopped;
  const int attempts = 1 + command.retries;
  if (command.targets.size() == 1) {
    TSingleText single(host, attempts);
    const auto outcomes = RunTargets(command, single);
    host.FinishOutput();
    return ExitStatus(outcomes);
  }
  TFleetText text(stdout, stderr, LabelsOf(command.targets), attempts);
  const auto outcomes = RunTargets(command, text);
  text.PrintSummary(outcomes);
  return ExitStatus(outcomes);
}

// Runs at once within what the descriptor and thread limits leave; an
// explicit --jobs above that is lowered with one warning.
int JobsForFleet(int asked, int targetCount) {
  const TJobsChoice choice =
      JobsWithinLimits(asked, targetCount, RunsTheLimitsLeave(CurrentProcessLimits()));
  // The warning goes to stderr with --json too, because stdout then carries JSON Lines.
  if (choice.lowered) {
    std::fprintf(stderr,
                 "vardel-cli: warning: --jobs %d lowered to %d: the process's descriptor and "
                 "thread limits leave room for no more runs at once\n",
                 asked, choice.jobs);
    std::fflush(stderr);
  }
  return choice.jobs;
}

}  // namespace

std::vector<TTargetOutcome> RunFleetTargets(std::vector<TFleetTarget> targets,
                                            const TFleetCommand& command,
                                            IFleetObserver& observer) {
  // Ctrl+C that comes while a run's thread starts keeps that run from sending;
  // with --confirm every target's run (a scan's too) waits for its device to start.
  for (TFleetTarget& target : targets) {
    target.request.stopWanted = &TStopSignals::StopRequested;
    target.request.confirmSeconds = command.confirmSeconds;
  }
  const int jobs = JobsForFleet(command.jobs, int(targets.size()));
  TCliJournal journal;
  // A fleet's targets are the command's, each with its serial; a scan's
  // devices were found, and have none.
  std::vector<QString> serials;
  if (command.targets.size() == targets.size())
    for (const TRunTarget& target : command.targets) serials.push_back(target.Serial);
  TJournalFleetObserver journaled(observer, journal.Journal(), RecordContextOf(command), targets,
                                  serials);
  TFleet fleet(std::move(targets), TFleetOptions{jobs, command.retries}, journaled);
  return fleet.Run([] { return TStopSignals::StopRequested(); });
}

TRecordContext RecordContextOf(const TFleetCommand& command) {
  return TCliJournal::Context(command.file, command.operatorName, command.workOrder);
}

TExitStatus RunFleetCommand(const TFleetCommand& command) {
  const TStopSignals stopSignals;
  return command.json ? RunJson(command) : RunText(command);
}
