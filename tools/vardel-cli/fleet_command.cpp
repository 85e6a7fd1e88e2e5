#include "fleet_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <thread>

#include "fleet_output.h"
#include "lang/ulngstrings.h"
#include "programming/com_ports.h"
#include "programming/fleet_run.h"
#include "programming/run_launch.h"
#include "terminal_host.h"

namespace {

// SIGINT and SIGTERM stop every run as a single run stops; a second one
// ends the program at once. The signals are blocked in every thread and
// taken by a watcher thread, so a stop is an ordinary call, not a handler's.
class TSignalStop {
 public:
  TSignalStop() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Before any run's thread starts, so that they inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    watcher_ = std::thread([this] { Watch(); });
  }
  ~TSignalStop() {
    done_ = true;
    watcher_.join();
  }
  TSignalStop(const TSignalStop&) = delete;
  TSignalStop& operator=(const TSignalStop&) = delete;

  // The fleet to stop from now on; null when there is none to stop.
  void Attach(TFleet* fleet) {
    fleet_ = fleet;
    if (fleet && interrupted_) fleet->Stop();
  }
  bool Interrupted() const { return interrupted_; }

 private:
  void Watch() {
    const timespec tick{0, 100 * 1000 * 1000};
    while (!done_) {
      if (sigtimedwait(&signals_, nullptr, &tick) < 0) continue;
      if (interrupted_.exchange(true)) _exit(ExitInterrupted);
      if (TFleet* fleet = fleet_) fleet->Stop();
    }
  }

  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<TFleet*> fleet_{nullptr};
  std::thread watcher_;
};

// The checks' boxes as JSON events instead of lines on stderr.
class TJsonCheckHost : public TTerminalHost {
 public:
  explicit TJsonCheckHost(TFleetJson& json) : TTerminalHost(stdout, stderr), json_(json) {}
  int ShowWarning(const QString& text) override {
    json_.Box("warning", -1, text);
    return 0;
  }
  int ShowError(const QString& text) override {
    json_.Box("error", -1, text);
    return 0;
  }

 private:
  TFleetJson& json_;
};

// One target: its log exactly as a single call prints it, and before each
// further attempt the line that tells which one it is.
class TSingleText : public IFleetObserver {
 public:
  TSingleText(TTerminalHost& host, int attempts) : host_(host), attempts_(attempts) {}
  void OnAttemptStarted(int, int attempt) override {
    if (attempt > 1) host_.AddInfoLine(Msg(MsgFleetAttempt).arg(attempt).arg(attempts_));
  }
  void OnLine(int, const QString& line) override { host_.AddInfoLine(line); }
  void OnProgressDot(int) override { host_.AddProgressDot(); }
  void OnProgress(int, const TRunProgress&) override {}
  void OnAttemptFinished(int, const TAttempt& attempt, bool) override {
    if (attempt.result.outcome != TRunOutcome::NotStarted) return;
    host_.FinishOutput();
    std::fprintf(stderr, "error: %s\n", attempt.result.cause.toLocal8Bit().constData());
    std::fflush(stderr);
  }

 private:
  TTerminalHost& host_;
  int attempts_;
};

TFleetTarget TargetOf(const TRunTarget& target, const TRunRequest& base, const QString& folder) {
  TFleetTarget fleetTarget{target.Label(), base};
  TRunRequest& request = fleetTarget.request;
  if (target.Kind == TRunTarget::TKind::Lan) {
    request.transport = TTransportKind::Lan;
    request.lanHost = target.Host;
    request.lanPort = target.Port;
  } else {
    request.transport = TTransportKind::Com;
    request.comName = ComPortName(target.ComNumber);
    request.comDevicePath = ComPortDevicePath(target.ComNumber, folder);
  }
  return fleetTarget;
}

QStringList LabelsOf(const std::vector<TRunTarget>& targets) {
  QStringList labels;
  for (const TRunTarget& target : targets) labels << target.Label();
  return labels;
}

int ExitStatus(const std::vector<TTargetOutcome>& outcomes, const TSignalStop& signals) {
  if (signals.Interrupted()) return ExitInterrupted;
  for (const TTargetOutcome& outcome : outcomes)
    if (!outcome.last.result.Succeeded()) return ExitFailed;
  return ExitOk;
}

std::vector<TTargetOutcome> RunTargets(const TFleetCommand& command, TSignalStop& signals,
                                       IFleetObserver& observer) {
  // One image for every run, held once.
  const TRunRequest base = RequestForHeldImage(command.serviceOverride);
  std::vector<TFleetTarget> targets;
  for (const TRunTarget& target : command.targets)
    targets.push_back(TargetOf(target, base, command.portsFolder));
  TFleet fleet(std::move(targets), TFleetOptions{command.jobs, command.retries}, observer);
  signals.Attach(&fleet);
  std::vector<TTargetOutcome> outcomes = fleet.Run();
  signals.Attach(nullptr);
  return outcomes;
}

int RunJson(const TFleetCommand& command, TSignalStop& signals) {
  QElapsedTimer clock;
  clock.start();
  TFleetJson json(stdout, LabelsOf(command.targets));
  TJsonCheckHost host(json);
  host.SetPathText(command.file);
  if (!FirmwareReadyForRun(host, command.serviceOverride)) return ExitStopped;
  const auto outcomes = RunTargets(command, signals, json);
  json.PrintSummary(outcomes, double(clock.nsecsElapsed()) / 1e9);
  return ExitStatus(outcomes, signals);
}

int RunText(const TFleetCommand& command, TSignalStop& signals) {
  TTerminalHost host(stdout, stderr);
  host.SetPathText(command.file);
  if (!FirmwareReadyForRun(host, command.serviceOverride)) return ExitStopped;
  const int attempts = 1 + command.retries;
  if (command.targets.size() == 1) {
    TSingleText single(host, attempts);
    const auto outcomes = RunTargets(command, signals, single);
    host.FinishOutput();
    return ExitStatus(outcomes, signals);
  }
  TFleetText text(stdout, stderr, LabelsOf(command.targets), attempts);
  const auto outcomes = RunTargets(command, signals, text);
  text.PrintSummary(outcomes);
  return ExitStatus(outcomes, signals);
}

}  // namespace

int RunFleetCommand(const TFleetCommand& command) {
  TSignalStop signals;
  return command.json ? RunJson(command, signals) : RunText(command, signals);
}
