// vardel-cli: the loader without its window. Recognises a firmware file, or
// programs devices over TCP or a serial line with the same sequences the
// window runs, printing the log panel's lines on stdout: one device as the
// panel shows it, several at once each line prefixed by its device.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <cstdio>
#include <exception>

#include "argument_path.h"
#include "cli_journal.h"
#include "command_table.h"
#include "common/errors.h"
#include "common/process_privileges.h"
#include "fleet_command.h"
#include "journal_command.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "links/com_ports.h"
#include "ports_command.h"
#include "release_command.h"
#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"
#include "programming/run_codes.h"
#include "programming/run_engine.h"
#include "programming/run_limits.h"
#include "programming/run_targets.h"
#include "run_presenter.h"
#include "scan_command.h"
#include "station_command.h"
#include "stop_signals.h"
#include "terminal_host.h"
#include "terminal_text.h"

namespace {

// How often the wait for a run looks for a signal.
constexpr int SignalPollMs = 50;

// The bounds of --jobs and --retries.
constexpr int MaxJobs = 10000;
constexpr int MaxRetries = 100;

int Usage(const QString& text) {
  std::fprintf(stderr, "vardel-cli: %s (see --help)\n",
               TerminalSafe(text).toLocal8Bit().constData());
  return ExitStopped;
}

QString LanguageCode(const QCommandLineParser& args, QString& error) {
  if (!args.isSet("lang")) return QLocale::system().language() == QLocale::Polish ? "PL" : "EN";
  const QString code = args.value("lang").toUpper();
  if (code != "PL" && code != "EN") error = "--lang takes PL or EN";
  return code;
}

// The single run's fields from its one target. Returns the target's name in
// the journal, as a fleet's run of the same device has it: a device path's
// COM name when it has one.
QString TakeTarget(const TRunTarget& target, TTerminalHost& host, const TComPortRoots& roots) {
  if (target.Kind == TRunTarget::TKind::Com) {
    host.SetComPortNumber(target.ComNumber);
    host.ComPort().SetPortRoots(roots);
    if (target.ComPath.isEmpty()) return target.Label();
    const ISequenceHost::TComPortChoice port = ComTargetPort(target, roots);
    host.SetComPort(port);
    return port.name;
  }
  host.SetIpOctets(target.Host.split(QLatin1Char('.')));
  host.SetPortText(QString::number(target.Port));
  return target.Label();
}

int Detect(TTerminalHost& host, const QString& file) {
  host.SetPathText(file);
  const bool recognised = host.LoadFirmwareImage(true);
  if (host.DeviceTypeSet()) host.AddInfoLine(host.DeviceTypeText());
  return recognised ? ExitOk : ExitFailed;
}

// Waits for the run's end; a first SIGINT or SIGTERM asks it to stop.
TRunResult WaitForRun(TProgrammingRun& run) {
  while (!run.Wait(SignalPollMs))
    if (TStopSignals::StopRequested()) run.Stop();
  return run.Result();
}

void ShowError(TTerminalHost& host, const QString& text) {
  host.FinishOutput();
  std::fprintf(stderr, "error: %s\n", TerminalSafe(text).toLocal8Bit().constData());
}

int Program(TTerminalHost& host, const TRunTarget& target, const QString& journalTarget) {
  TTerminalProgress progress(stdout, stderr);
  TSingleRunPresenter presenter(host, progress);
  TCliJournal journal;
  TJournalRunObserver journaled(presenter, journal.Journal(),
                                TCliJournal::Context(host.PathText()));
  const bool lan = target.Kind == TRunTarget::TKind::Lan;
  journaled.Expect(lan ? "lan" : "com", journalTarget);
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
  if (result.outcome == TRunOutcome::NotStarted) ShowError(host, result.cause);
  host.FinishOutput();
  return ExitStatusFor(result);
}

// A whole number from `least` to `most` from the option; false when it is none.
bool TakeCount(const QCommandLineParser& args, const QString& name, int least, int most,
               int& count) {
  if (!args.isSet(name)) return true;
  bool ok = false;
  count = args.value(name).toInt(&ok);
  return ok && count >= least && count <= most;
}

// The targets in the order the command line names them, files included.
QString TakeTargets(const QCommandLineParser& args, TTargetList& list) {
  QHash<QString, int> taken;
  for (const QString& name : args.optionNames()) {
    if (name != "lan" && name != "com" && name != "targets") continue;
    const QString value = args.values(name).value(taken[name]++);
    const QString error = name == "lan"   ? list.AddLan(value)
                          : name == "com" ? list.AddCom(value)
                                          : list.AddFile(value);
    if (!error.isEmpty()) return error;
  }
  return list.Targets().empty() ? "program needs at least one target: --lan, --com or --targets"
                                : QString();
}

// Checks the program command's options.
QString TakeProgramOptions(const QCommandLineParser& args, TFleetCommand& command) {
  TTargetList list(PortRootsFrom(args));
  const QString error = TakeTargets(args, list);
  if (!error.isEmpty()) return error;
  command.targets = list.Targets();
  if (!TakeCount(args, "jobs", 1, MaxJobs, command.jobs))
    return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
  if (!TakeCount(args, "retries", 0, MaxRetries, command.retries))
    return QStringLiteral("--retries takes 0 to %1").arg(MaxRetries);
  command.json = args.isSet("json");
  command.portRoots = PortRootsFrom(args);
  command.serviceOverride = args.isSet("override");
  return {};
}

QString TakeScanCommand(const QCommandLineParser& args, const QString& range, TScanCommand& scan) {
  if (!TakeCount(args, "jobs", 1, MaxJobs, scan.options.jobs))
    return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
  return TakeScanOptions(args, range, scan);
}

// program --scan: the scan's options, and the fleet's beside them.
QString TakeScanProgramOptions(const QCommandLineParser& args, TFleetCommand& program,
                               TScanCommand& scan) {
  if (args.isSet("lan") || args.isSet("com") || args.isSet("targets"))
    return "--scan takes the place of --lan, --com and --targets";
  if (!TakeCount(args, "jobs", 1, MaxJobs, program.jobs))
    return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
  if (!TakeCount(args, "retries", 0, MaxRetries, program.retries))
    return QStringLiteral("--retries takes 0 to %1").arg(MaxRetries);
  program.json = args.isSet("json");
  program.serviceOverride = args.isSet("override");
  return TakeScanOptions(args, args.value("scan"), scan);
}

// station: the jigs were taken as program's targets; a fleet's own options
// have no place here.
QString TakeStationOptions(const QCommandLineParser& args, TStationCommand& station) {
  if (args.isSet("jobs") || args.isSet("retries"))
    return "station takes no --jobs or --retries: every jig has its own run";
  if (!TakeCount(args, "count", 1, 1000000, station.count)) return "--count takes 1 to 1000000";
  if (!TakeCount(args, "restart-window", 0, 600000, station.restartWindowMs))
    return "--restart-window takes 0 to 600000";
  return {};
}

// One target without JSON or retries takes the single run's own way.
bool IsSingleRun(const TFleetCommand& command) {
  return command.targets.size() == 1 && !command.json && command.retries == 0;
}


// The path to open for the file the command names (`decoded`, as Qt read it
// from one of the arguments).
QString FileArgument(int argc, char** argv, const QString& decoded) {
  for (int i = argc - 1; i > 0; --i)
    if (QFile::decodeName(argv[i]) == decoded) return ArgumentPath(argv[i]);
  return decoded;
}

int RunCli(QCoreApplication& app, int argc, char** argv) {
  const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (first == "journal") return RunJournalCommand(app.arguments());
  if (first == "release") return RunReleaseCommand(app.arguments());
  if (first == "help") {
    if (argc == 2) {
      std::fputs(OverviewHelp().toLocal8Bit().constData(), stdout);
      return ExitOk;
    }
    return argc == 3 ? PrintCommandHelp(QString::fromLocal8Bit(argv[2]))
                     : Usage("help takes one command");
  }

  QCommandLineParser args;
  AddHelpOptions(args);
  args.addVersionOption();
  args.addOption(
      {"help-codes", "Print what each run error code means and what to try, then exit."});
  AddCommandOptions(args, {"detect", "program", "station", "scan", "ports"});
  args.process(app);
  const QStringList positional = args.positionalArguments();
  const TCliCommand* known = FindCliCommand(positional.value(0));
  if (HelpAsked(args)) {
    if (known) return PrintCommandHelp(known->name);
    std::fputs(OverviewHelp().toLocal8Bit().constData(), stdout);
    return ExitOk;
  }
  if (args.isSet("help-codes")) {
    std::fputs(RunCodeHelpText().constData(), stdout);
    return ExitOk;
  }

  if (known) {
    const QString refused = OptionNotTaken(*known, args);
    if (!refused.isEmpty())
      return Usage(QStringLiteral("%1 does not take --%2").arg(known->name, refused));
  }
  if (positional.value(0) == "ports") {
    if (positional.size() != 1) return Usage("ports takes no file");
    if (!args.isSet("forget")) return RunPortsCommand(PortRootsFrom(args), args.isSet("json"));
    const int number = ComPortNumber(args.value("forget").toUpper());
    if (number < FirstAdapterComPort || number > LastListedComPort)
      return Usage(QStringLiteral("--forget takes COM%1 to COM%2")
                       .arg(FirstAdapterComPort)
                       .arg(LastListedComPort));
    return RunForgetCommand(PortRootsFrom(args), number);
  }
  if (positional.size() != 2) return Usage("expected a command and a file");
  const QString command = positional[0];
  if (command != "detect" && command != "program" && command != "scan" && command != "station")
    return Usage("unknown command " + command);

  QString error;
  const QString language = LanguageCode(args, error);
  TFleetCommand program;
  TScanCommand scan;
  TStationCommand station;
  const bool programScan = command == "program" && args.isSet("scan");
  if (error.isEmpty()) {
    if (command == "scan")
      error = TakeScanCommand(args, positional[1], scan);
    else if (programScan)
      error = TakeScanProgramOptions(args, program, scan);
    else if (HasScanOnlyOptions(args))
      error = "--port, --timeout and --dry-run go with program --scan";
    else if (command == "program" || command == "station")
      error = TakeProgramOptions(args, program);
    if (error.isEmpty() && command == "station")
      error = TakeStationOptions(args, station);
    else if (error.isEmpty() && args.isSet("count"))
      error = "--count goes with station";
  }
  if (!error.isEmpty()) return Usage(error);
  try {
    TLanguageChanger().LoadLanguage(language);
  } catch (const std::exception& e) {
    return Usage(ErrorText(e));
  }

  if (command == "scan") return RunScanCommand(scan);
  program.file = FileArgument(argc, argv, positional[1]);
  if (command == "program" || command == "station") InstallReleasedOnlyRule(args.isSet("released-only"), ShownPath(program.file));
  if (command == "station") {
    station.jigs = program.targets;
    station.file = program.file;
    station.portRoots = program.portRoots;
    station.json = program.json;
    station.serviceOverride = program.serviceOverride;
    return RunStationCommand(station);
  }
  if (programScan) return RunScanProgramCommand({scan, program, args.isSet("dry-run")});
  TTerminalHost host(stdout, stderr);
  if (command == "detect") return Detect(host, program.file);
  if (!IsSingleRun(program)) return RunFleetCommand(program);
  const QString journalTarget = TakeTarget(program.targets[0], host, program.portRoots);
  host.SetServiceOverride(program.serviceOverride);
  host.SetPathText(program.file);
  return Program(host, program.targets[0], journalTarget);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = ShedStartPrivileges("vardel-cli")) return *status;
  // A fleet holds a few descriptors a device: take all the system allows.
  RaiseDescriptorLimit();
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Telmar");
  QCoreApplication::setApplicationName("Vardel");
  QCoreApplication::setApplicationVersion(VARDEL_VERSION);
  return EndWithoutTearDown(RunCli(app, argc, argv));
}
