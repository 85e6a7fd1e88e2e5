/*
 * Takes the program command from its parsed options to an exit status. RunProgram fills a
 * TFleetCommand, and a TScanCommand for --scan, installs the run rules, and then picks one of
 * three ways: the scan's, the fleet's or the single run's. The first two are handed on whole. The
 * single run is done here: its one target is copied into a TTerminalHost, Program starts it over
 * LAN or COM with the journal as observer, and the wait turns a signal into a stop. The Take
 * functions return an error text, empty when all is well, and the first error ends the reading.
 */
#include "commands/program.h"

#include <QCommandLineParser>
#include <QHash>
#include <cstdio>
#include <exception>
#include <memory>

#include "argument_path.h"
#include "cli_journal.h"
#include "commands/ports.h"
#include "commands/release.h"
#include "commands/scan.h"
#include "common/errors.h"
#include "common/unit_text.h"
#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"
#include "programming/run_engine.h"
#include "programming/run_targets.h"
#include "run_presenter.h"
#include "run_rules.h"
#include "stop_signals.h"
#include "terminal_host.h"
#include "terminal_progress.h"
#include "terminal_text.h"

namespace {

// How often the wait for a run looks for a signal.
constexpr int SignalPollMs = 50;

// The single run's fields from its one target. Returns the target's name in
// the journal, as a fleet's run of the same device has it: a device path's
// COM name when it has one.
QString TakeTarget(const TRunTarget& target, TTerminalHost& host, const TComPortRoots& roots) {
  // The port roots go to the host before ComTargetPort's choice does, and only for a COM target; a
  // LAN target needs just its address and port.
  if (target.Kind == TRunTarget::TKind::Com) {
    host.SetComPortNumber(target.ComNumber);
    host.ComPort().SetPortRoots(roots);
    // No device path means the target was given by its COM number, which is already set. With a
    // path, the port found for it is set as well, and its name takes the place of the label in the
    // journal.
    if (target.ComPath.isEmpty()) return target.Label();
    const ISequenceHost::TComPortChoice port = ComTargetPort(target, roots);
    host.SetComPort(port);
    return port.name;
  }
  host.SetIpOctets(target.Host.split(QLatin1Char('.')));
  host.SetPortText(QString::number(target.Port));
  return target.Label();
}

// Waits for the run's end; a first SIGINT or SIGTERM asks it to stop.
TRunResult WaitForRun(TProgrammingRun& run) {
  // Wait returns false when the 50 ms pass without an end. Stop only asks, so the loop goes on
  // until the run has really ended and its result can be read; while it winds down, Stop is called
  // again at each turn.
  while (!run.Wait(SignalPollMs))
    if (TStopSignals::StopRequested()) run.Stop();
  return run.Result();
}

// The host's output is finished first, so that the error on stderr does not land in the middle of
// it.
void ShowError(TTerminalHost& host, const QString& text) {
  host.FinishOutput();
  std::fprintf(stderr, "error: %s\n", TerminalSafe(text).toLocal8Bit().constData());
}

TExitStatus Program(TTerminalHost& host, const TFleetCommand& command,
                    const QString& journalTarget) {
  // The caller must pass exactly one target; RunProgram sees to it with IsSingleRun.
  const TRunTarget& target = command.targets[0];
  // The order of these locals matters: the presenter is built on the progress, and the journaled
  // observer on the presenter. The run is declared after all of them, so it is destroyed first,
  // while its observer still exists.
  TTerminalProgress progress(stdout, stderr);
  TSingleRunPresenter presenter(host, progress);
  TCliJournal journal;
  TRecordContext context =
      TCliJournal::Context(host.PathText(), command.operatorName, command.workOrder);
  context.unitSerial = target.Serial;
  TJournalRunObserver journaled(presenter, journal.Journal(), context);
  const bool lan = target.Kind == TRunTarget::TKind::Lan;
  // Told before the start, so that the NotStarted below has a link and a target to go with its
  // cause.
  journaled.Expect(lan ? "lan" : "com", journalTarget);
  // In place before the run starts and until the function returns, so a signal during the start is
  // seen by the first turn of the wait.
  const TStopSignals stopSignals;
  std::unique_ptr<TProgrammingRun> run;
  try {
    run = lan ? StartProgramOverLan(host, journaled) : StartProgramOverCom(host, journaled);
  } catch (const std::exception& e) {
    journaled.NotStarted(ErrorText(e));
    ShowError(host, ErrorText(e));
    return ExitStopped;
  }
  // A check stopped it, after its box.
  if (!run) return ExitStopped;
  const TRunResult result = WaitForRun(*run);
  // A run can also fail to start after its object was made. That comes back as an outcome, not an
  // exception, and gets the same error line.
  if (result.outcome == TRunOutcome::NotStarted) ShowError(host, result.cause);
  host.FinishOutput();
  return ExitStatusFor(result);
}

// The targets in the order the command line names them, files included.
QString TakeTargets(const QCommandLineParser& args, TTargetList& list) {
  // How many values of each option have been used. The parser names a repeated option once for
  // each time it was given but keeps the values by name, so for --lan A --com B --lan C the names
  // are lan, com, lan, and the counter gives the second lan the value at index 1, C.
  QHash<QString, int> taken;
  for (const QString& name : args.optionNames()) {
    if (name != "lan" && name != "com" && name != "targets") continue;
    const QString value = args.values(name).value(taken[name]++);
    const QString error = name == "lan"   ? list.AddLan(value)
                          : name == "com" ? list.AddCom(value)
                                          : list.AddFile(value);
    if (!error.isEmpty()) return error;
  }
  // Also reached when --targets was given but its files added no target.
  return list.Targets().empty() ? "program needs at least one target: --lan, --com or --targets"
                                : QString();
}

// --operator and --order, each checked as outside text.
QString TakeUnitOptions(const QCommandLineParser& args, TFleetCommand& command) {
  // An option that was not given leaves its field as it was, and a text that fails the check is
  // not stored.
  for (const char* name : {"operator", "order"}) {
    if (!args.isSet(name)) continue;
    const QString value = args.value(name);
    const QString error = UnitTextError(QStringLiteral("--") + QLatin1String(name), value);
    if (!error.isEmpty()) return error;
    (qstrcmp(name, "operator") == 0 ? command.operatorName : command.workOrder) = value;
  }
  return {};
}

// --serial names the unit of the one target; a fleet's serials are its
// targets file's.
QString TakeSerial(const QCommandLineParser& args, TFleetCommand& command) {
  if (!args.isSet("serial")) return {};
  // Reads command.targets, so the targets must have been taken before this is called.
  if (command.targets.size() != 1)
    return "--serial goes with one target; give each target of a targets file its serial "
           "there (serial=TEXT)";
  const QString serial = args.value("serial");
  const QString error = UnitTextError(QStringLiteral("--serial"), serial);
  if (!error.isEmpty()) return error;
  // A null serial means the targets file gave none. The same serial in both places is accepted.
  if (!command.targets[0].Serial.isNull() && command.targets[0].Serial != serial)
    return "--serial and the targets file give the target two serials";
  command.targets[0].Serial = serial;
  return {};
}

// program --scan: the scan's options, and the fleet's beside them.
QString TakeScanProgramOptions(const QCommandLineParser& args, TFleetCommand& program,
                               TScanCommand& scan) {
  // The targets are unknown until the scan has run, so options that name a target or one unit are
  // refused before anything else is read.
  if (args.isSet("lan") || args.isSet("com") || args.isSet("targets"))
    return "--scan takes the place of --lan, --com and --targets";
  if (args.isSet("serial"))
    return "--serial goes with one target, not with --scan: the devices found are not known "
           "by their serials";
  if (!TakeCount(args, "jobs", 1, MaxJobs, program.jobs))
    return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
  if (!TakeCount(args, "retries", 0, MaxRetries, program.retries))
    return QStringLiteral("--retries takes 0 to %1").arg(MaxRetries);
  program.json = args.isSet("json");
  program.serviceOverride = args.isSet("override");
  const QString error = TakeUnitOptions(args, program);
  if (!error.isEmpty()) return error;
  const QString confirm = TakeConfirm(args, program.confirmSeconds);
  if (!confirm.isEmpty()) return confirm;
  return TakeScanOptions(args, args.value("scan"), scan);
}

// One target without JSON or retries takes the single run's own way.
bool IsSingleRun(const TFleetCommand& command) {
  // The number of jobs plays no part, and one target from a targets file counts like one from
  // --lan or --com.
  return command.targets.size() == 1 && !command.json && command.retries == 0;
}

}  // namespace

QString TakeConfirm(const QCommandLineParser& args, int& seconds) {
  if (!TakeCount(args, "confirm", 0, MaxConfirmSeconds, seconds))
    return QStringLiteral("--confirm takes 0 to %1 seconds").arg(MaxConfirmSeconds);
  return {};
}

QString TakeProgramOptions(const QCommandLineParser& args, TFleetCommand& command) {
  TTargetList list(PortRootsFrom(args));
  const QString error = TakeTargets(args, list);
  if (!error.isEmpty()) return error;
  // Stored before TakeSerial runs, which counts the targets and writes into the first.
  command.targets = list.Targets();
  if (!TakeCount(args, "jobs", 1, MaxJobs, command.jobs))
    return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
  if (!TakeCount(args, "retries", 0, MaxRetries, command.retries))
    return QStringLiteral("--retries takes 0 to %1").arg(MaxRetries);
  command.json = args.isSet("json");
  command.portRoots = PortRootsFrom(args);
  command.serviceOverride = args.isSet("override");
  const QString unitError = TakeUnitOptions(args, command);
  if (!unitError.isEmpty()) return unitError;
  const QString serialError = TakeSerial(args, command);
  if (!serialError.isEmpty()) return serialError;
  return TakeConfirm(args, command.confirmSeconds);
}

TExitStatus RunProgram(const TCliCall& call) {
  if (call.positional.size() != 2) return Usage("expected a command and a file");
  const QCommandLineParser& args = *call.options;
  TFleetCommand program;
  TScanCommand scan;
  QString sigFile;
  const bool programScan = args.isSet("scan");
  // The lambda reads one set of options or the other. Without --scan, the options that only a scan
  // understands are refused instead of being ignored. The signature file comes last, so it is
  // opened only when the rest is right.
  const auto refused = TakeOptions(args, [&] {
    QString error;
    if (programScan)
      error = TakeScanProgramOptions(args, program, scan);
    else if (HasScanOnlyOptions(args))
      error = "--port, --timeout and --dry-run go with program --scan";
    else
      error = TakeProgramOptions(args, program);
    if (error.isEmpty()) error = TakeSigFile(args, &sigFile);
    return error;
  });
  if (refused) return *refused;

  program.file = FileArgument(call);
  QString reasonError;
  program.reprogramReason = ReprogramReasonOption(args, &reasonError);
  if (!reasonError.isEmpty()) return Usage(reasonError);
  // Installed before the three ways part, so scan, fleet and single run are all held to the same
  // rules.
  InstallRunRules(args.isSet("released-only"), ShownPath(program.file), sigFile);
  if (programScan) return RunScanProgramCommand({scan, program, args.isSet("dry-run")});
  if (!IsSingleRun(program)) return RunFleetCommand(program);
  TTerminalHost host(stdout, stderr);
  const QString journalTarget = TakeTarget(program.targets[0], host, program.portRoots);
  host.SetServiceOverride(program.serviceOverride);
  host.SetReprogramReason(program.reprogramReason);
  host.SetUnitSerial(program.targets[0].Serial);
  host.SetConfirmSeconds(program.confirmSeconds);
  // Must be set before Program, which reads the path back from the host for the journal's context.
  host.SetPathText(program.file);
  return Program(host, program, journalTarget);
}
