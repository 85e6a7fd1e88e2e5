#include "commands/station.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "argument_path.h"
#include "cli_journal.h"
#include "commands/program.h"
#include "commands/release.h"
#include "common/json_line.h"
#include "fleet_output.h"
#include "journal/run_recorder.h"
#include "journal/unit_guard.h"
#include "json_check_host.h"
#include "programming/run_codes.h"
#include "programming/run_launch.h"
#include "run_presenter.h"
#include "run_rules.h"
#include "station/station.h"
#include "station/station_journal.h"
#include "station/station_refusal.h"
#include "stop_signals.h"
#include "terminal_host.h"
#include "terminal_progress.h"
#include "terminal_text.h"

namespace {

// How often the wait for the station looks for a signal.
constexpr int SignalPollMs = 50;

// What a run code means, in a technician's words, up to the first colon or
// full stop; empty for a code without a row.
QString CodeText(int code) {
  for (const TRunCodeHelp& row : RunCodeHelp()) {
    if (row.code != code) continue;
    const QString happened = QString::fromUtf8(row.happened);
    const int end = happened.indexOf(QRegularExpression(QStringLiteral("[:.](\\s|$)")));
    return end < 0 ? happened : happened.left(end);
  }
  return {};
}

QString Percent(double share) { return QString::number(share * 100, 'f', 1) + '%'; }

QString CountersText(const TJigCounters& c) {
  return QStringLiteral(
             "seen %1, programmed %2, failed %3, refused %4, stopped %5, first-pass yield %6")
      .arg(c.seen)
      .arg(c.programmed)
      .arg(c.failed)
      .arg(c.refused)
      .arg(c.stopped)
      .arg(Percent(c.Yield()));
}

// The station's JSON objects give their fields by name, as they always have:
// the counters come in three runs with the other fields between them.
void FirstCounters(TJsonLine& line, const TJigCounters& c) {
  line.Integer("failed", c.failed)
      .Integer("firstPass", c.firstPass)
      .Integer("firstTried", c.firstTried);
}
void MiddleCounters(TJsonLine& line, const TJigCounters& c) {
  line.Integer("programmed", c.programmed).Integer("refused", c.refused);
}
void LastCounters(TJsonLine& line, const TJigCounters& c) {
  line.Integer("seen", c.seen).Integer("stopped", c.stopped);
}
// To the thousandth.
void Yield(TJsonLine& line, const TJigCounters& c) {
  line.Double("yield", qRound(c.Yield() * 1000) / 1000.0);
}

// Whether a programmed device started, as its "programmed" line ends.
QString StartedText(const TRunResult& result) {
  switch (result.confirmation) {
    case TConfirmation::Confirmed:
      return QStringLiteral(", started %1 s later").arg(result.confirmSeconds, 0, 'f', 1);
    case TConfirmation::Unconfirmed:
      return QStringLiteral(", did not start");
    case TConfirmation::NotAsked:
      break;
  }
  return {};
}

// One line an event, each with its time and its jig: "12:04:31 [127.0.0.1:2101]
// programmed in 1.8 s". When stderr is a terminal, the counters stay there
// on a progress line of their own.
class TStationText : public IStationObserver {
 public:
  explicit TStationText(const QStringList& names) : names_(names), progress_(stdout, stderr) {}

  void OnPresent(int jig) override { Print(jig, QStringLiteral("present")); }
  void OnAwaitingSerial(int jig) override {
    Print(jig, QStringLiteral("waiting for its serial: scan the unit"));
  }
  void OnSerial(int jig, const QString& serial) override {
    Print(jig, QStringLiteral("unit ") + serial);
  }
  void OnRunStarted(int jig, int attempt) override {
    if (attempt > 1) Print(jig, QStringLiteral("retry, attempt %1").arg(attempt));
  }
  void OnLine(int, const QString&) override {}
  void OnProgress(int, const TRunProgress&) override {}
  void OnResult(int jig, const TRunResult& result, double seconds) override {
    if (result.Succeeded()) {
      Print(jig,
            QStringLiteral("programmed in %1 s").arg(seconds, 0, 'f', 1) + StartedText(result));
      return;
    }
    const TJigState state = StateAfter(result);
    if (state == TJigState::NotStarted) {
      Print(jig, QStringLiteral("not started: ") + result.cause);
      return;
    }
    const QString what = state == TJigState::Refused   ? QStringLiteral("refused type")
                         : state == TJigState::Stopped ? QStringLiteral("stopped")
                                                       : QStringLiteral("failed");
    const QString text = CodeText(result.code);
    Print(jig, QStringLiteral("%1 #%2").arg(what).arg(result.code) +
                   (text.isEmpty() ? QString() : QStringLiteral(": ") + text));
  }
  void OnGone(int jig) override { Print(jig, QStringLiteral("gone")); }
  void OnCounters(int, const TJigCounters&, const TJigCounters& total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.Show(CountersText(total), nullptr);
  }
  void OnProbeProblem(int jig, const QString& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.Hide(nullptr);
    PutTerminal(QStringLiteral("warning: [%1] %2\n").arg(names_[jig], text), stderr);
    std::fflush(stderr);
  }
  // A serial from stdin that could not be taken; from the waiting thread.
  void SerialRefused(const QString& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.Hide(nullptr);
    PutTerminal(QStringLiteral("warning: %1\n").arg(why), stderr);
    std::fflush(stderr);
  }

  void PrintSummary(const TStation& station) {
    progress_.Hide(nullptr);
    for (int jig = 0; jig < station.JigCount(); ++jig)
      PutTerminal(QStringLiteral("summary [%1]: %2\n")
                      .arg(names_[jig], CountersText(station.Counters(jig))),
                  stdout);
    PutTerminal(QStringLiteral("summary: %1\n").arg(CountersText(station.Total())), stdout);
    std::fflush(stdout);
  }

 private:
  void Print(int jig, const QString& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.Hide(nullptr);
    // Names and causes come from outside: a target file, a link, a device.
    PutTerminal(
        QStringLiteral("%1 [%2] %3\n")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), names_[jig], text),
        stdout);
    std::fflush(stdout);
  }

  QStringList names_;
  TTerminalProgress progress_;
  // The jigs' reports come one at a time; a refused serial comes from the
  // thread that waits for the station.
  std::mutex mutex_;
};

// JSON Lines: the run's own events as a fleet gives them (line, progress,
// result with the jig as target), and the station's beside them.
class TStationJson : public IStationObserver {
 public:
  explicit TStationJson(const QStringList& names)
      : names_(names), fleet_(stdout, names), units_(size_t(names.size())) {}

  void OnPresent(int jig) override { Emit(Event("present", jig)); }
  void OnAwaitingSerial(int jig) override { Emit(Event("awaiting-serial", jig)); }
  void OnSerial(int jig, const QString& serial) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      units_[size_t(jig)] = serial;
      fleet_.SetUnitSerial(jig, serial);
    }
    Emit(Event("serial", jig));
  }
  // The device must stay on its jig until the result says whether it started.
  void OnConfirming(int jig) override { Emit(Event("confirming", jig)); }
  void OnRunStarted(int jig, int attempt) override { attempts_[jig] = attempt; }
  void OnLine(int jig, const QString& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fleet_.OnLine(jig, line);
  }
  void OnProgressDot(int jig) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fleet_.OnProgressDot(jig);
  }
  void OnProgress(int jig, const TRunProgress& progress) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fleet_.OnProgress(jig, progress);
  }
  void OnResult(int jig, const TRunResult& result, double seconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fleet_.OnAttemptFinished(jig, TAttempt{result, attempts_[jig], seconds}, false);
  }
  void OnGone(int jig) override {
    Emit(Event("gone", jig));
    if (units_[size_t(jig)].isEmpty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    units_[size_t(jig)].clear();
    fleet_.SetUnitSerial(jig, QString());
  }
  void OnCounters(int jig, const TJigCounters& counters, const TJigCounters& total) override {
    TJsonLine line;
    line.String("event", QStringLiteral("counters"));
    FirstCounters(line, counters);
    MiddleCounters(line, counters);
    LastCounters(line, counters);
    TJsonLine all;
    FirstCounters(all, total);
    MiddleCounters(all, total);
    LastCounters(all, total);
    Yield(all, total);
    line.String("target", names_[jig]).Object("total", all);
    Yield(line, counters);
    if (!units_[size_t(jig)].isEmpty()) line.String("unit_serial", units_[size_t(jig)]);
    Emit(line);
  }
  void OnProbeProblem(int jig, const QString& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fleet_.Box("warning", jig, text);
  }
  // A serial from stdin that could not be taken; from the waiting thread.
  void SerialRefused(const QString& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    fleet_.Box("warning", -1, why);
  }
  // From the waiting thread: progress held back goes out in time.
  void Tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    fleet_.OnTick();
  }
  TFleetJson& Fleet() { return fleet_; }

  void PrintSummary(const TStation& station, double seconds) {
    std::vector<TJsonLine> jigs;
    for (int jig = 0; jig < station.JigCount(); ++jig) {
      TJsonLine& each = jigs.emplace_back();
      const TJigCounters counters = station.Counters(jig);
      FirstCounters(each, counters);
      MiddleCounters(each, counters);
      LastCounters(each, counters);
      each.String("target", names_[jig]);
      Yield(each, counters);
    }
    const TJigCounters total = station.Total();
    TJsonLine line;
    line.String("event", QStringLiteral("summary"));
    FirstCounters(line, total);
    line.Array("jigs", jigs);
    MiddleCounters(line, total);
    line.Double("seconds", qRound(seconds * 1000) / 1000.0);
    LastCounters(line, total);
    Yield(line, total);
    Emit(line);
  }

 private:
  TJsonLine Event(const char* name, int jig) const {
    TJsonLine line;
    line.String("event", QLatin1String(name)).String("target", names_[jig]);
    if (!units_[size_t(jig)].isEmpty()) line.String("unit_serial", units_[size_t(jig)]);
    return line;
  }
  void Emit(const TJsonLine& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    line.Write(stdout);
    std::fflush(stdout);
  }

  QStringList names_;
  TFleetJson fleet_;
  std::mutex mutex_;
  std::map<int, int> attempts_;
  std::vector<QString> units_;  // the unit on each jig, as its events say it
};

// Standard input's lines as they come, read on a thread of its own so that
// the wait for the station (and for Ctrl+C) never waits on a scanner or a
// pipe. The thread is left to the process's end: a read of a terminal cannot
// be cut short, and it holds nothing but its own share of the lines.
class TStdinLines {
 public:
  TStdinLines() : state_(std::make_shared<TState>()) {
    std::thread([state = state_] { Read(*state); }).detach();
  }
  // The lines that came since the last call; `ended` once stdin has ended.
  std::vector<QByteArray> Take(bool* ended) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<QByteArray> lines(state_->lines.begin(), state_->lines.end());
    state_->lines.clear();
    *ended = state_->ended;
    return lines;
  }

 private:
  // A line longer than this is kept only this far: it is refused anyway.
  static constexpr int LongestKept = 1024;
  struct TState {
    std::mutex mutex;
    std::deque<QByteArray> lines;
    bool ended = false;
  };
  static void Read(TState& state) {
    QByteArray line;
    char buffer[512];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\n') {
          if (line.size() < LongestKept) line += buffer[i];
          continue;
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        state.lines.push_back(line);
        line.clear();
      }
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!line.isEmpty()) state.lines.push_back(line);
    state.ended = true;
  }
  std::shared_ptr<TState> state_;
};

// Where a station's serials come from: all of them given at the start (a
// file), or stdin's lines handed to the station as they come.
class TSerialInput {
 public:
  explicit TSerialInput(const TStationCommand& command) {
    if (!command.serials) return;
    feed_ = std::make_shared<TSerialFeed>();
    if (command.serialsFromStdin) {
      stdin_ = std::make_unique<TStdinLines>();
      return;
    }
    for (const QString& serial : command.serialList) feed_->Give(serial);
    feed_->End();
  }
  const std::shared_ptr<TSerialFeed>& Feed() const { return feed_; }
  // The lines stdin gave since the last look into the feed; `refused` is
  // told of each that cannot be taken.
  template <typename TRefused>
  void Pass(TRefused refused) {
    if (!stdin_ || ended_) return;
    for (const QByteArray& bytes : stdin_->Take(&ended_)) {
      const QString serial = SerialOfLine(QString::fromUtf8(bytes));
      if (serial.isEmpty()) continue;
      const QString problem = SerialProblem(serial);
      if (problem.isEmpty())
        feed_->Give(serial);
      else
        refused(problem);
    }
    if (ended_) feed_->End();
  }

 private:
  std::shared_ptr<TSerialFeed> feed_;
  std::unique_ptr<TStdinLines> stdin_;
  bool ended_ = false;
};

TJig JigOf(const TRunTarget& target, const TRunRequest& base, const TComPortRoots& roots) {
  TJig jig{target.Label(), base};
  if (target.Kind == TRunTarget::TKind::Lan) {
    jig.request.transport = TTransportKind::Lan;
    jig.request.lanHost = target.Host;
    jig.request.lanPort = target.Port;
  } else {
    jig.request.transport = TTransportKind::Com;
    const ISequenceHost::TComPortChoice port = ComTargetPort(target, roots);
    jig.request.comName = port.name;
    jig.request.comDevicePath = port.device;
  }
  // Ctrl+C that comes while a run's thread starts keeps that run from sending.
  jig.request.stopWanted = &TStopSignals::StopRequested;
  return jig;
}

TExitStatus ExitStatus(const TStation& station) {
  if (TStopSignals::StopRequested()) return ExitStoppedBySignal;
  const TJigCounters total = station.Total();
  // A run that never began is no failure of a device, but the station did
  // not do all it was asked: its status says so, as it always has.
  return total.failed + total.refused + total.notStarted > 0 ? ExitFailed : ExitOk;
}

// Runs the station until it ends by --count or a signal stops it; `tick`
// is called between the looks for a signal.
template <typename TTick>
void RunUntilEnd(TStation& station, TTick tick) {
  station.Start();
  while (!station.Wait(SignalPollMs)) {
    if (TStopSignals::StopRequested() && !station.StopRequested()) station.Stop();
    tick();
  }
}

std::vector<TJig> JigsOf(const TStationCommand& command) {
  TRunRequest base = RequestForHeldImage(command.serviceOverride);
  base.reprogramReason = command.reprogramReason;
  base.confirmSeconds = command.confirmSeconds;
  std::vector<TJig> jigs;
  for (const TRunTarget& target : command.jigs)
    jigs.push_back(JigOf(target, base, command.portRoots));
  return jigs;
}

TStationOptions OptionsOf(const TStationCommand& command, const TSerialInput& serials) {
  TStationOptions options;
  options.serials = serials.Feed();
  options.count = command.count;
  options.restartWindowMs = command.restartWindowMs;
  return options;
}

// What the jigs' records carry beside their runs.
TRecordContext ContextOf(const TStationCommand& command) {
  return TCliJournal::Context(command.file, command.operatorName, command.workOrder);
}

QStringList NamesOf(const TStationCommand& command) {
  QStringList names;
  for (const TRunTarget& target : command.jigs) names << target.Label();
  return names;
}

// Released-only refuses the image before any jig is watched: each jig's run
// is recorded as not started, and nothing is sent. The refusal, or empty.
QString RefusedAtStart(const TStationCommand& command) {
  TCliJournal journal;
  const std::vector<TJig> jigs = JigsOf(command);
  TTargetRecords records = JigRecords(journal.Journal(), ContextOf(command), jigs);
  return RefusedBeforeSending(jigs, records);
}

// With serials, the check of every run looks into the station's own journal
// written up to now, so that a unit programmed a moment ago on another jig
// is found; the rules without it again once the journal goes.
class TUnitRules {
 public:
  TUnitRules(const TStationCommand& command, TCliJournal& journal) : command_(command) {
    if (command_.serials)
      InstallRunRules(command_.releasedOnly, command_.shownFile, command_.sigFile,
                      [&journal] { journal.Journal().Flush(); });
  }
  ~TUnitRules() {
    if (command_.serials)
      InstallRunRules(command_.releasedOnly, command_.shownFile, command_.sigFile);
  }
  TUnitRules(const TUnitRules&) = delete;
  TUnitRules& operator=(const TUnitRules&) = delete;

 private:
  const TStationCommand& command_;
};

TExitStatus RunJson(const TStationCommand& command) {
  QElapsedTimer clock;
  clock.start();
  TStationJson json(NamesOf(command));
  TJsonCheckHost host(json.Fleet());
  host.SetPathText(command.file);
  if (!FirmwareReadyForRun(host, command.serviceOverride)) return ExitStopped;
  const QString refused = RefusedAtStart(command);
  if (!refused.isEmpty()) {
    json.Fleet().Box("error", -1, refused);
    return ExitStopped;
  }
  TCliJournal journal;
  const TUnitRules rules(command, journal);
  const std::vector<TJig> jigs = JigsOf(command);
  TJournalStationObserver journaled(json, journal.Journal(), ContextOf(command), jigs);
  TSerialInput serials(command);
  TStation station(jigs, OptionsOf(command, serials), journaled);
  RunUntilEnd(station, [&json, &serials] {
    serials.Pass([&json](const QString& why) { json.SerialRefused(why); });
    json.Tick();
  });
  json.PrintSummary(station, double(clock.nsecsElapsed()) / 1e9);
  return ExitStatus(station);
}

TExitStatus RunText(const TStationCommand& command) {
  TTerminalHost host(stdout, stderr);
  host.SetPathText(command.file);
  if (!FirmwareReadyForRun(host, command.serviceOverride)) return ExitStopped;
  const QString refused = RefusedAtStart(command);
  if (!refused.isEmpty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", TerminalSafe(refused).toLocal8Bit().constData());
    return ExitStopped;
  }
  TStationText text(NamesOf(command));
  TCliJournal journal;
  const TUnitRules rules(command, journal);
  const std::vector<TJig> jigs = JigsOf(command);
  TJournalStationObserver journaled(text, journal.Journal(), ContextOf(command), jigs);
  TSerialInput serials(command);
  TStation station(jigs, OptionsOf(command, serials), journaled);
  RunUntilEnd(station, [&text, &serials] {
    serials.Pass([&text](const QString& why) { text.SerialRefused(why); });
  });
  text.PrintSummary(station);
  return ExitStatus(station);
}

}  // namespace

TExitStatus RunStationCommand(const TStationCommand& command) {
  const TStopSignals stopSignals;
  return command.json ? RunJson(command) : RunText(command);
}

namespace {

// station: the jigs were taken as program's targets; a fleet's own options
// have no place here.
QString TakeStationOptions(const QCommandLineParser& args, TStationCommand& station) {
  if (args.isSet("jobs") || args.isSet("retries"))
    return "station takes no --jobs or --retries: every jig has its own run";
  if (!TakeCount(args, "count", 1, 1000000, station.count)) return "--count takes 1 to 1000000";
  for (const TRunTarget& jig : station.jigs)
    if (!jig.Serial.isNull())
      return QStringLiteral("a jig takes no serial: %1 has one in its targets file")
          .arg(jig.Label());
  if (!TakeCount(args, "restart-window", 0, 600000, station.restartWindowMs))
    return "--restart-window takes 0 to 600000";
  station.serials = args.isSet("serials");
  station.serialsFromStdin = args.value("serials") == QLatin1String("-");
  if (args.isSet("no-confirm") && args.isSet("confirm"))
    return "--confirm or --no-confirm, not both";
  if (args.isSet("no-confirm")) station.confirmSeconds = 0;
  return {};
}

// The serials of a --serials FILE, one a line (blank lines skipped), each
// checked as a scan is: a line that cannot be taken refuses the call,
// naming it, before any jig is watched. Once the language is loaded.
QString ReadSerialsFile(const QString& path, QStringList& serials) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("--serials: cannot read %1: %2").arg(path, file.errorString());
  int number = 0;
  while (!file.atEnd()) {
    ++number;
    const QString serial = SerialOfLine(QString::fromUtf8(file.readLine()));
    if (serial.isEmpty()) continue;
    const QString problem = SerialProblem(serial);
    if (!problem.isEmpty())
      return QStringLiteral("--serials %1, line %2: %3").arg(path).arg(number).arg(problem);
    serials << serial;
  }
  return {};
}

}  // namespace

TExitStatus RunStation(const TCliCall& call) {
  if (call.positional.size() != 2) return Usage("expected a command and a file");
  const QCommandLineParser& args = *call.options;
  TFleetCommand program;
  TStationCommand station;
  QString sigFile;
  const auto refused = TakeOptions(args, [&] {
    QString error = TakeProgramOptions(args, program);
    station.jigs = program.targets;
    if (error.isEmpty()) error = TakeStationOptions(args, station);
    if (error.isEmpty()) error = TakeSigFile(args, &sigFile);
    return error;
  });
  if (refused) return *refused;
  program.file = FileArgument(call);
  QString error;
  station.reprogramReason = ReprogramReasonOption(args, &error);
  if (error.isEmpty() && station.serials && !station.serialsFromStdin)
    error = ReadSerialsFile(args.value("serials"), station.serialList);
  if (!error.isEmpty()) return Usage(error);
  station.releasedOnly = args.isSet("released-only");
  station.shownFile = ShownPath(program.file);
  station.sigFile = sigFile;
  InstallRunRules(station.releasedOnly, station.shownFile, station.sigFile);
  station.jigs = program.targets;
  station.file = program.file;
  station.portRoots = program.portRoots;
  station.json = program.json;
  station.serviceOverride = program.serviceOverride;
  station.operatorName = program.operatorName;
  station.workOrder = program.workOrder;
  if (args.isSet("confirm")) station.confirmSeconds = program.confirmSeconds;
  return RunStationCommand(station);
}
