// vardel-cli: the loader without its window. Recognises a firmware file, or
// programs devices over TCP or a serial line with the same sequences the
// window runs, printing the log panel's lines on stdout: one device as the
// panel shows it, several at once each line prefixed by its device.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <cstdio>
#include <exception>

#include "common/errors.h"
#include "cli_journal.h"
#include "fleet_command.h"
#include "journal_command.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "links/com_ports.h"
#include "ports_command.h"
#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"
#include "programming/run_codes.h"
#include "programming/run_engine.h"
#include "programming/run_limits.h"
#include "programming/run_targets.h"
#include "run_presenter.h"
#include "scan_command.h"
#include "stop_signals.h"
#include "terminal_host.h"

namespace {

// How often the wait for a run looks for a signal.
constexpr int SignalPollMs = 50;

// The bounds of --jobs and --retries.
constexpr int MaxJobs = 10000;
constexpr int MaxRetries = 100;

const char* const Description = R"(Commands:
  detect FILE                      print the device type FILE is built for
  program --lan A.B.C.D[:PORT] FILE
  program --com COMn|PATH FILE     program one device with FILE
  program TARGETS... FILE          program several devices at once: --lan and
                                   --com as often as needed, --targets FILE
  scan RANGE                       find the devices on A.B.C.D/NN (16 to 32),
                                   A.B.C.D-E or A.B.C.D: echo, then the port
  program --scan RANGE FILE        program every device found there whose type
                                   the image is for; the others are skipped
  journal [OPTIONS]                list the run journal (vardel-cli journal --help)
  ports                            list the COM ports: device, identity,
                                   description, present or remembered

detect exits 0 when the type was recognised, 1 otherwise.
program prints the run's log lines on stdout and message box texts on stderr
("warning: ..." / "error: ..."); when stderr is a terminal it also shows one
progress line there (stage, percentage, bytes, rate, time left). It exits 0
when the run succeeded, 1 when it failed (the last line carries the error code
"#N") or the device did not answer, 2 when a check before the run stopped it
or the run could not begin. Ctrl+C or SIGTERM stops the run (its last lines
then carry "#50") and the program exits 130; one that comes during the file
check ends the run before anything is sent; a second Ctrl+C ends it at once.
With several targets each line begins with its target ("[127.0.0.1:2101] ")
and a summary line a target and the totals end the output; the exit status is
0 when all were programmed, 1 when any failed, 2 when the file check stopped
the call, 130 after Ctrl+C, which stops every run.
A targets file holds one target a line, "lan A.B.C.D[:PORT]" or
"com COMn|PATH";
blank lines and lines beginning with "#" are skipped.
scan sends each address one echo request and opens a TCP connection to the
port (--port, default 2101; --timeout MS, default 1000); nothing is sent on it
unless --identify asks the device its type as a run does first (no boot
switch follows). It prints a line a device found, sorted by address, and a
total; it exits 0 when something was found, 1 when nothing was. At most
--jobs addresses go at once (default 256). program --scan identifies every
device found and programs, as one fleet, those whose type code the image's
type accepts; --dry-run lists them and sends nothing but the type queries.
--json prints JSON Lines instead, one object a line, for any number of
targets: events "line", "progress", "result", "warning", "error" and last
"summary" (see the README).)";

int Usage(const QString& text) {
  std::fprintf(stderr, "vardel-cli: %s (see --help)\n", text.toLocal8Bit().constData());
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
  std::fprintf(stderr, "error: %s\n", text.toLocal8Bit().constData());
}

int Program(TTerminalHost& host, const TRunTarget& target, const QString& journalTarget) {
  TTerminalProgress progress(stdout, stderr);
  TSingleRunPresenter presenter(host, progress);
  TCliJournal journal;
  TJournalRunObserver journaled(presenter, journal.Journal(), TCliJournal::Context(host.PathText()));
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
  TTargetList list;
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
  if (args.isSet("lan") || args.isSet("com") || args.isSet("targets") || args.isSet("scan") ||
      args.isSet("dry-run"))
    return "scan takes a range and no targets";
  if (!TakeCount(args, "jobs", 1, MaxJobs, scan.options.jobs))
    return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
  return TakeScanOptions(args, range, scan);
}

// program --scan: the scan's options, and the fleet's beside them.
QString TakeScanProgramOptions(const QCommandLineParser& args, TFleetCommand& program,
                               TScanCommand& scan) {
  if (args.isSet("lan") || args.isSet("com") || args.isSet("targets"))
    return "--scan takes the place of --lan, --com and --targets";
  if (args.isSet("identify"))
    return "program --scan always asks the type; --identify goes with scan";
  if (!TakeCount(args, "jobs", 1, MaxJobs, program.jobs))
    return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
  if (!TakeCount(args, "retries", 0, MaxRetries, program.retries))
    return QStringLiteral("--retries takes 0 to %1").arg(MaxRetries);
  program.json = args.isSet("json");
  program.serviceOverride = args.isSet("override");
  return TakeScanOptions(args, args.value("scan"), scan);
}

// One target without JSON or retries takes the single run's own way.
bool IsSingleRun(const TFleetCommand& command) {
  return command.targets.size() == 1 && !command.json && command.retries == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A fleet holds a few descriptors a device: take all the system allows.
  RaiseDescriptorLimit();
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Telmar");
  QCoreApplication::setApplicationName("Vardel");
  QCoreApplication::setApplicationVersion(VARDEL_VERSION);

  if (argc > 1 && QString::fromLocal8Bit(argv[1]) == "journal")
    return RunJournalCommand(app.arguments());

  QCommandLineParser args;
  args.setApplicationDescription(Description);
  args.addHelpOption();
  args.addVersionOption();
  args.addOptions({
      {"lan", "Program over TCP; PORT defaults to 2101. May be repeated.", "A.B.C.D[:PORT]"},
      {"com",
       "Program over the serial port COMn, or the serial device at PATH (/dev/ttyUSB0, a "
       "/dev/serial/by-id/ link). May be repeated.",
       "COMn|PATH"},
      {"targets", "Program the targets listed in FILE, one a line.", "FILE"},
      {"jobs",
       "Program at most N targets at once, 1 to 10000 (default: all, as far as the "
       "process's descriptor and thread limits leave room; a larger N is lowered to that "
       "with a warning).",
       "N"},
      {"retries", "Run a failed target again, up to N (0 to 100) more times, after 2 s.", "N"},
      {"json", "Print JSON Lines on stdout instead of the log (ports: one JSON object)."},
      {"override",
       "Act as if left Ctrl and Alt were held: program an unrecognised file and "
       "go on past a rejected type code."},
      {"lang", "Language of the texts: PL or EN (default: the system's).", "CODE"},
      {"help-codes", "Print what each run error code means and what to try, then exit."},
      {"scan", "Program the devices of the image's type found on RANGE.", "RANGE"},
      {"port", "scan, --scan: the TCP port asked (default 2101).", "P"},
      {"timeout", "scan, --scan: wait at most MS for a connection (default 1000).", "MS"},
      {"identify", "scan: ask each device found its type."},
      {"dry-run", "--scan: list the devices that would be programmed; program none."},
  });
  AddPortRootOptions(args);
  args.addPositionalArgument("command", "detect, program, scan or ports");
  args.addPositionalArgument("file", "The firmware file (scan: the address range; not for ports).");
  args.process(app);
  if (args.isSet("help-codes")) {
    std::fputs(RunCodeHelpText().constData(), stdout);
    return ExitOk;
  }

  const QStringList positional = args.positionalArguments();
  if (positional.value(0) == "ports")
    return positional.size() == 1 ? RunPortsCommand(PortRootsFrom(args), args.isSet("json"))
                                  : Usage("ports takes no file");
  if (positional.size() != 2) return Usage("expected a command and a file");
  const QString command = positional[0];
  if (command != "detect" && command != "program" && command != "scan")
    return Usage("unknown command " + command);

  QString error;
  const QString language = LanguageCode(args, error);
  TFleetCommand program;
  TScanCommand scan;
  const bool programScan = command == "program" && args.isSet("scan");
  if (error.isEmpty()) {
    if (command == "scan")
      error = TakeScanCommand(args, positional[1], scan);
    else if (programScan)
      error = TakeScanProgramOptions(args, program, scan);
    else if (HasScanOnlyOptions(args) || args.isSet("scan"))
      error = "--scan, --port, --timeout, --identify and --dry-run go with scan or program --scan";
    else if (command == "program")
      error = TakeProgramOptions(args, program);
  }
  if (!error.isEmpty()) return Usage(error);
  try {
    TLanguageChanger().LoadLanguage(language);
  } catch (const std::exception& e) {
    return Usage(ErrorText(e));
  }

  if (command == "scan") return RunScanCommand(scan);
  program.file = positional[1];
  if (programScan) return RunScanProgramCommand({scan, program, args.isSet("dry-run")});
  TTerminalHost host(stdout, stderr);
  if (command == "detect") return Detect(host, positional[1]);
  if (!IsSingleRun(program)) return RunFleetCommand(program);
  const QString journalTarget = TakeTarget(program.targets[0], host, program.portRoots);
  host.SetServiceOverride(program.serviceOverride);
  host.SetPathText(program.file);
  return Program(host, program.targets[0], journalTarget);
}
