/*
 * Looks for devices on a range of addresses, and on request programs the ones that fit the image
 * as one fleet. Scan does the search for both commands; a plain scan then prints what it found,
 * while programming passes the result through Choose, PrintChoice and ProgramChosen. The file
 * check and the released-only test must come before the scan, since a refused image may send
 * nothing to the network. A null TScanJson pointer means text output all the way through, and a
 * set one means JSON events on stdout. TStopSignals is the state shared by the scan, the fleet's
 * exit status and both commands.
 */
#include "commands/scan.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <mutex>

#include "discovery/address_range.h"
#include "fleet_command.h"
#include "fleet_output.h"
#include "lang/ulngstrings.h"
#include "programming/fleet_run.h"
#include "programming/run_launch.h"
#include "run_presenter.h"
#include "scan_output.h"
#include "stop_signals.h"
#include "terminal_host.h"
#include "terminal_text.h"

namespace {

// Flushed line by line, so that a reader on a pipe sees each one as it comes and stdout keeps its
// order with stderr.
void WriteLine(std::FILE* out, const QString& text) {
  PutTerminal(text, out);
  std::fputc('\n', out);
  std::fflush(out);
}

// Streams the devices as JSON events while the scan goes; on a terminal the
// table waits for the end, sorted. A missing echo goes to stderr once.
class TScanPrinter : public IScanObserver {
 public:
  // `json` may be null, which selects text output; it is not owned and must outlive the printer.
  explicit TScanPrinter(TScanJson* json) : json_(json) {}
  void OnFound(const TFoundDevice& device) override {
    if (json_ != nullptr) json_->Device(device);
  }
  void OnEchoUnavailable(const QString& text) override {
    if (json_ != nullptr)
      json_->Warning(text);
    else
      WriteLine(stderr, QStringLiteral("warning: ") + text);
  }

 private:
  TScanJson* json_;
};

// Blocks until the range is done or a signal came: the scan is handed StopRequested to ask while
// it runs. The printer lives on this stack frame, so it is there for as long as Run can report to
// it.
TScanResult Scan(const TScanCommand& command, TScanJson* json) {
  TScanPrinter printer(json);
  TScan scan(command.addresses, command.options, &printer);
  return scan.Run([] { return TStopSignals::StopRequested(); });
}

// `total` is the number of addresses asked for, not of devices found: a range of 254 addresses
// with 3 answers has 3 devices in the table and 254 as its total.
void PrintTable(const TScanResult& result, int total) {
  for (const QString& line : ScanTableLines(result.found)) WriteLine(stdout, line);
  WriteLine(stdout, ScanTotalLine(result, total));
}

// The file check's boxes as JSON events, as a fleet gives them.
class TJsonBoxHost : public TTerminalHost {
 public:
  explicit TJsonBoxHost(TScanJson& json) : TTerminalHost(stdout, stderr), json_(json) {}
  int ShowWarning(const QString& text) override { return Box("warning", text); }
  int ShowError(const QString& text) override { return Box("error", text); }

 private:
  // The target is null because the file check concerns the image and no device yet. Nobody is
  // asked anything: the answer is 0 for warnings and errors alike.
  int Box(const char* kind, const QString& text) {
    json_.Emit(TScanJson::Event(kind).Null("target").String("text", text));
    return 0;
  }
  TScanJson& json_;
};

// The devices the run's type test accepts for the image, and why each other
// one is left alone.
struct TChoice {
  std::vector<TFoundDevice> chosen;
  std::vector<TSkippedDevice> skipped;
};

// Puts each found device into exactly one of the two lists, keeping the order of the scan, so
// chosen and skipped together add up to the devices found.
TChoice Choose(const std::vector<TFoundDevice>& found, const TExpectedType& expected) {
  TChoice choice;
  for (const TFoundDevice& device : found) {
    // The order of the tests matters. A device that gave no answer has no code to compare, so it
    // is sorted out first; acceptance comes before the verdict, so an accepted code is chosen even
    // if the verdict is Unknown. The verdict only picks the reason for a device already turned
    // down.
    const TTypeAnswer& type = device.type;
    if (!type.answered)
      choice.skipped.push_back({device, TSkipReason::Silent});
    else if (TypeCodeAccepted(expected, type.fourByteForm, type.code, type.codeBytes))
      choice.chosen.push_back(device);
    else if (device.verdict == TTypeVerdict::Unknown)
      choice.skipped.push_back({device, TSkipReason::UnknownCode});
    else
      choice.skipped.push_back({device, TSkipReason::OtherType});
  }
  return choice;
}

// The requests differ only in where they go: each target starts as a copy of `base` and then gets
// its own host and port.
std::vector<TFleetTarget> FleetTargets(const std::vector<TFoundDevice>& chosen,
                                       bool serviceOverride) {
  // One image for every run, held once.
  const TRunRequest base = RequestForHeldImage(serviceOverride);
  std::vector<TFleetTarget> targets;
  for (const TFoundDevice& device : chosen) {
    TFleetTarget target{device.Endpoint(), base};
    target.request.transport = TTransportKind::Lan;
    target.request.lanHost = device.AddressText();
    target.request.lanPort = device.port;
    targets.push_back(std::move(target));
  }
  return targets;
}

// Labels stand in the order of the targets, and must be taken before the targets are moved into
// the run.
QStringList LabelsOf(const std::vector<TFleetTarget>& targets) {
  QStringList labels;
  for (const TFleetTarget& target : targets) labels << target.label;
  return labels;
}

// A stop outranks the outcomes, so the status is the signal's even when every device succeeded.
// Otherwise the last attempt decides: a device that failed once and succeeded on its retry counts
// as done. No outcomes at all would give ExitOk, which is why an empty choice is handled before
// any fleet starts.
TExitStatus FleetExitStatus(const std::vector<TTargetOutcome>& outcomes) {
  if (TStopSignals::StopRequested()) return ExitStoppedBySignal;
  for (const TTargetOutcome& outcome : outcomes)
    if (!outcome.last.result.Succeeded()) return ExitFailed;
  return ExitOk;
}

// Skipped devices are listed in every mode. Chosen ones are always JSON events, but as text they
// appear only in a dry run.
void PrintChoice(const TChoice& choice, TScanJson* json, bool dryRun) {
  for (const TSkippedDevice& skipped : choice.skipped) {
    if (json != nullptr)
      json->Skipped(skipped);
    else
      WriteLine(stdout, QStringLiteral("[%1] %2: %3")
                            .arg(skipped.device.Endpoint(), Msg(MsgFleetSkipped), skipped.Text()));
  }
  for (const TFoundDevice& device : choice.chosen) {
    if (json != nullptr)
      json->Chosen(device);
    else if (dryRun)
      WriteLine(stdout, QStringLiteral("dry run: %1  %2 %3")
                            .arg(device.Endpoint(), device.CodeText(), device.Label()));
  }
}

// Nothing was sent to program a device, so the three run counts are fixed at 0. With 5 devices
// found and 3 accepted, the text reads "dry run: 3 to program, 2 skipped" and the status is
// ExitOk.
TExitStatus DryRunEnd(const TChoice& choice, TScanJson* json, double seconds) {
  if (json != nullptr) {
    json->Emit(TScanJson::Event("summary")
                   .Integer("programmed", 0)
                   .Integer("failed", 0)
                   .Integer("stopped", 0)
                   .Integer("skipped", qint64(choice.skipped.size()))
                   .Integer("chosen", qint64(choice.chosen.size()))
                   .Bool("dry_run", true)
                   .Fixed("seconds", seconds, 3));
  } else {
    WriteLine(stdout, QStringLiteral("dry run: %1 to program, %2 skipped")
                          .arg(choice.chosen.size())
                          .arg(choice.skipped.size()));
  }
  return choice.chosen.empty() ? ExitFailed : ExitOk;
}

std::vector<std::pair<QString, QString>> SkippedLines(const std::vector<TSkippedDevice>& skipped) {
  std::vector<std::pair<QString, QString>> lines;
  for (const TSkippedDevice& s : skipped) lines.emplace_back(s.device.Endpoint(), s.Text());
  return lines;
}

// Expects at least one chosen device. `clock` was started before the file check, so the JSON
// seconds cover the check, the scan and the programming.
TExitStatus ProgramChosen(const TScanProgramCommand& command, const TChoice& choice,
                          TScanJson* json, const QElapsedTimer& clock) {
  const TFleetCommand& fleetCommand = command.fleet;
  std::vector<TFleetTarget> targets = FleetTargets(choice.chosen, fleetCommand.serviceOverride);
  // Taken here because both branches move `targets` away.
  const QStringList labels = LabelsOf(targets);
  std::vector<TTargetOutcome> outcomes;
  if (json != nullptr) {
    TFleetJson observer(stdout, labels);
    outcomes = RunFleetTargets(std::move(targets), fleetCommand, observer);
    const TFleetTotals totals = CountOutcomes(outcomes);
    // Written only after the fleet has returned, so it follows the devices' own events on the same
    // stdout.
    json->Emit(TScanJson::Event("summary")
                   .Integer("programmed", totals.programmed)
                   .Integer("failed", totals.failed)
                   .Integer("stopped", totals.stopped)
                   .Integer("skipped", qint64(choice.skipped.size()))
                   .Fixed("seconds", double(clock.nsecsElapsed()) / 1e9, 3));
  } else {
    // The observer is given attempts, not retries: 2 retries make 3 attempts.
    TFleetText observer(stdout, stderr, labels, 1 + fleetCommand.retries);
    outcomes = RunFleetTargets(std::move(targets), fleetCommand, observer);
    const auto skipped = SkippedLines(choice.skipped);
    observer.PrintSummary(outcomes, &skipped);
  }
  return FleetExitStatus(outcomes);
}

// Gives the same summary fields as ProgramChosen, so a JSON reader needs no special case for a
// scan that found nothing to program.
TExitStatus NoneChosen(const TChoice& choice, TScanJson* json, const QElapsedTimer& clock) {
  if (json != nullptr) {
    json->Emit(TScanJson::Event("summary")
                   .Integer("programmed", 0)
                   .Integer("failed", 0)
                   .Integer("stopped", 0)
                   .Integer("skipped", qint64(choice.skipped.size()))
                   .Fixed("seconds", double(clock.nsecsElapsed()) / 1e9, 3));
  } else {
    WriteLine(stdout, Msg(MsgFleetTotalsSkipped).arg(0).arg(0).arg(0).arg(choice.skipped.size()));
  }
  return ExitFailed;
}

}  // namespace

TExitStatus RunScanCommand(const TScanCommand& command) {
  const TStopSignals stopSignals;
  TScanJson json(stdout);
  TScanJson* jsonOut = command.json ? &json : nullptr;
  const TScanResult result = Scan(command, jsonOut);
  if (jsonOut != nullptr)
    json.ScanSummary(result);
  else
    PrintTable(result, int(command.addresses.size()));
  // Tested after the output, so devices found before the signal are still shown, and before the
  // count, so a stopped scan never reports success.
  if (result.stopped) return ExitStoppedBySignal;
  return result.found.empty() ? ExitFailed : ExitOk;
}

// Takes the command by value because it changes its scan options below.
TExitStatus RunScanProgramCommand(TScanProgramCommand command) {
  const TStopSignals stopSignals;
  QElapsedTimer clock;
  clock.start();
  TScanJson json(stdout);
  TScanJson* jsonOut = command.scan.json ? &json : nullptr;
  TJsonBoxHost jsonHost(json);
  TTerminalHost textHost(stdout, stderr);
  TTerminalHost& host = jsonOut != nullptr ? static_cast<TTerminalHost&>(jsonHost) : textHost;
  host.SetPathText(command.fleet.file);
  // The file is checked before anything goes to the network.
  if (!FirmwareReadyForRun(host, command.fleet.serviceOverride)) return ExitStopped;
  // Released-only refuses the image before the scan: the scan's echo and
  // type query are sent too. No device was found, so none is journaled.
  const QString refusal = AdmissionRefusal(RequestForHeldImage(command.fleet.serviceOverride));
  if (!refusal.isEmpty()) {
    host.ShowError(refusal);
    return ExitStopped;
  }
  // The override is left out here, so it has no say in which devices are chosen; it still reaches
  // each run through FleetTargets.
  const TExpectedType expected = RequestForHeldImage(false).expected;

  // Set whatever the caller gave: without type answers Choose would have nothing to compare.
  command.scan.options.identify = true;
  const TScanResult result = Scan(command.scan, jsonOut);
  if (jsonOut == nullptr) PrintTable(result, int(command.scan.addresses.size()));
  // The scan's own JSON summary is written only on a stop. A call that goes on ends with the
  // summary of the dry run or the fleet instead, so there is one summary either way.
  if (result.stopped) {
    if (jsonOut != nullptr) json.ScanSummary(result);
    return ExitStoppedBySignal;
  }
  const TChoice choice = Choose(result.found, expected);
  PrintChoice(choice, jsonOut, command.dryRun);
  // Comes before the test for an empty choice, so a dry run that chose nothing still ends with its
  // own summary, and with ExitFailed.
  if (command.dryRun) return DryRunEnd(choice, jsonOut, double(clock.nsecsElapsed()) / 1e9);
  if (choice.chosen.empty()) return NoneChosen(choice, jsonOut, clock);
  return ProgramChosen(command, choice, jsonOut, clock);
}

namespace {

// A whole number from `least` to `most` from the option; false when it is none.
bool TakeNumber(const QCommandLineParser& args, const QString& name, int least, int most,
                int& value) {
  // An option not given is no error: `value` keeps what it held, which is how the defaults
  // survive.
  if (!args.isSet(name)) return true;
  bool ok = false;
  // For a port, 0, 65536 and "abc" are all refused, and `value` is changed only after both tests
  // pass.
  const int taken = args.value(name).toInt(&ok);
  if (!ok || taken < least || taken > most) return false;
  value = taken;
  return true;
}

}  // namespace

// Stops at the first error, with `command` filled only up to there, so the caller must not run it
// then.
QString TakeScanOptions(const QCommandLineParser& args, const QString& rangeText,
                        TScanCommand& command) {
  command.range = rangeText;
  const QString error = ParseAddressRange(rangeText, &command.addresses);
  if (!error.isEmpty()) return error;
  TScanOptions& options = command.options;
  if (!TakeNumber(args, "port", 1, 65535, options.port)) return "--port takes 1 to 65535";
  if (!TakeNumber(args, "timeout", 1, 600000, options.connectTimeoutMs))
    return "--timeout takes a number of milliseconds from 1 to 600000";
  options.identify = args.isSet("identify");
  command.json = args.isSet("json");
  return {};
}

// Looks only at whether an option is present; its value is not checked here.
bool HasScanOnlyOptions(const QCommandLineParser& args) {
  for (const char* name : {"port", "timeout", "identify", "dry-run"})
    if (args.isSet(name)) return true;
  return false;
}

TExitStatus RunScan(const TCliCall& call) {
  // Guards the read of positional[1] below, which is the RANGE.
  if (call.positional.size() != 2) return Usage("expected a command and a file");
  const QCommandLineParser& args = *call.options;
  TScanCommand scan;
  const auto refused = TakeOptions(args, [&] {
    if (!TakeCount(args, "jobs", 1, MaxJobs, scan.options.jobs))
      return QStringLiteral("--jobs takes 1 to %1").arg(MaxJobs);
    return TakeScanOptions(args, call.positional[1], scan);
  });
  // Holds an exit status only when the options were not taken; `scan` is complete once this is
  // passed.
  if (refused) return *refused;
  return RunScanCommand(scan);
}
