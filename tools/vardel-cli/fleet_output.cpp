/*
 * Turns what happens during several simultaneous runs into output: TFleetText writes terminal
 * lines prefixed with the target's label, TFleetJson writes JSON events. A target is known
 * throughout by its index, which selects its label, its pending dots and, in JSON, its progress
 * state and serial. Progress dots are held per target and written out ahead of that target's next
 * line or the end of its attempt, so runs can interleave without breaking each other's lines. Both
 * summaries take their totals from CountOutcomes.
 */
#include "fleet_output.h"

#include <algorithm>

#include "journal/run_recorder.h"
#include "lang/ulngstrings.h"
#include "terminal_text.h"

namespace {

void WriteLine(std::FILE* out, const QString& text) {
  PutTerminal(text, out);
  std::fputc('\n', out);
  std::fflush(out);
}

// A target whose run never started counts as stopped, not failed.
bool Stopped(const TTargetOutcome& outcome) {
  return !outcome.started || outcome.last.result.Stopped();
}

// Tests success, then stopped, then failed, in the same order as CountOutcomes; keep the two in
// step or the table's words will disagree with its totals.
QString OutcomeWord(const TTargetOutcome& outcome) {
  if (outcome.last.result.Succeeded()) return Msg(MsgFleetProgrammed);
  return Msg(Stopped(outcome) ? MsgFleetStopped : MsgFleetFailed);
}

// A run that ended before it had a run code (no echo reply, not begun) shows none.
QString CodeText(const TRunResult& result) {
  return result.code >= 0 ? QStringLiteral("#%1").arg(result.code) : QStringLiteral("-");
}

QString SecondsText(double seconds) { return QString::number(seconds, 'f', 1); }

// Seconds in JSON, to the millisecond.
constexpr int SecondsDecimals = 3;

}  // namespace

// Every state but Confirmed reads as not started, so callers must rule out NotAsked first.
QString ConfirmationLine(const TRunResult& result) {
  if (result.confirmation == TConfirmation::Confirmed)
    return Msg(MsgConfirmStarted).arg(result.confirmSeconds, 0, 'f', 1);
  return Msg(MsgConfirmNotStarted);
}

// Reading the dots also resets the count, so each dot is written once. With none pending the
// result is empty, which callers test to avoid a blank line.
QString TDotGatherer::Take(int target) {
  int& count = pending_[size_t(target)];
  const QString dots(count, QLatin1Char('.'));
  count = 0;
  return dots;
}

// Each outcome falls into exactly one class, so the three totals add up to the number of outcomes.
TFleetTotals CountOutcomes(const std::vector<TTargetOutcome>& outcomes) {
  TFleetTotals totals;
  for (const TTargetOutcome& outcome : outcomes) {
    if (outcome.last.result.Succeeded())
      ++totals.programmed;
    else if (Stopped(outcome))
      ++totals.stopped;
    else
      ++totals.failed;
  }
  return totals;
}

// The names are looked up by the enum's numeric value, so their order must follow TRunStage. They
// also appear in the JSON events, where renaming one changes what scripts read.
QString StageName(TRunStage stage) {
  static const char* const names[RunStageCount] = {
      "echo-request", "connecting", "type-query", "type-test", "boot-switch",
      "reconnecting", "greeting",   "size",       "blocks",    "done"};
  return QLatin1String(names[int(stage)]);
}

TFleetText::TFleetText(std::FILE* out, std::FILE* err, const QStringList& labels, int attempts)
    : out_(out), err_(err), labels_(labels), attempts_(attempts), dots_(int(labels.size())) {}

void TFleetText::Print(int target, const QString& text, const QByteArray* rejected) {
  WriteLine(out_, QLatin1Char('[') + labels_[target] + QLatin1String("] ") +
                      TerminalLogLine(text, {}, rejected));
}

void TFleetText::FlushDots(int target) {
  const QString dots = dots_.Take(target);
  if (!dots.isEmpty()) Print(target, dots);
}

void TFleetText::OnAttemptStarted(int target, int attempt) {
  if (attempt > 1) Print(target, Msg(MsgFleetAttempt).arg(attempt).arg(attempts_));
}

// A rejected code kept for this target applies to one line only. It is erased after printing
// because Print is given a pointer into the map entry.
void TFleetText::OnLine(int target, const QString& line) {
  FlushDots(target);
  const auto code = rejected_.find(target);
  if (code == rejected_.end()) {
    Print(target, line);
    return;
  }
  Print(target, line, &code->second);
  rejected_.erase(code);
}

void TFleetText::OnProgressDot(int target) {
  if (dots_.Add(target)) FlushDots(target);
}

// Dots still pending belong to this attempt, so they go out before its closing lines.
void TFleetText::OnAttemptFinished(int target, const TAttempt& attempt, bool) {
  FlushDots(target);
  if (attempt.result.confirmation != TConfirmation::NotAsked)
    Print(target, ConfirmationLine(attempt.result));
  // As a single run shows it: the error box's text on stderr.
  if (attempt.result.outcome == TRunOutcome::NotStarted)
    WriteLine(err_, QStringLiteral("error: [%1] %2").arg(labels_[target], attempt.result.cause));
}

// A null skipped list and an empty one differ: null gives the plain totals line, while an empty
// list still gives the totals that include a skipped count, here 0.
void TFleetText::PrintSummary(const std::vector<TTargetOutcome>& outcomes,
                              const std::vector<std::pair<QString, QString>>* skipped) {
  int labelWidth = 0;
  int wordWidth = 0;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    labelWidth = std::max(labelWidth, int(labels_[int(i)].size()));
    wordWidth = std::max(wordWidth, int(OutcomeWord(outcomes[i]).size()));
  }
  // Skipped rows share the columns with the run rows, so they widen them too; the skipped word
  // counts only when such a row will be printed.
  if (skipped != nullptr) {
    for (const auto& [label, reason] : *skipped)
      labelWidth = std::max(labelWidth, int(label.size()));
    if (!skipped->empty()) wordWidth = std::max(wordWidth, int(Msg(MsgFleetSkipped).size()));
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const TTargetOutcome& outcome = outcomes[i];
    // Negative widths pad on the right, positive ones on the left. With labelWidth 6, label COM3,
    // code 7 and 12.34 seconds, the label gets two trailing spaces, the code becomes "#7" plus two
    // spaces, and the time becomes "12.3" after two spaces.
    QString line = QStringLiteral("%1  %2  %3  %4 s")
                       .arg(labels_[int(i)], -labelWidth)
                       .arg(OutcomeWord(outcome), -wordWidth)
                       .arg(CodeText(outcome.last.result), -4)
                       .arg(SecondsText(outcome.seconds), 6);
    if (outcome.last.result.confirmation != TConfirmation::NotAsked)
      line +=
          QStringLiteral("  ") + Msg(outcome.last.result.confirmation == TConfirmation::Confirmed
                                         ? MsgFleetStarted
                                         : MsgFleetNotStarted);
    if (outcome.last.number > 1)
      line += QStringLiteral("  (%1)").arg(
          Msg(MsgFleetAttempt).arg(outcome.last.number).arg(attempts_));
    WriteLine(out_, line);
  }
  const TFleetTotals totals = CountOutcomes(outcomes);
  if (skipped == nullptr) {
    WriteLine(out_,
              Msg(MsgFleetTotals).arg(totals.programmed).arg(totals.failed).arg(totals.stopped));
    return;
  }
  for (const auto& [label, reason] : *skipped)
    WriteLine(out_, QStringLiteral("%1  %2  %3")
                        .arg(label, -labelWidth)
                        .arg(Msg(MsgFleetSkipped), -wordWidth)
                        .arg(reason));
  WriteLine(out_, Msg(MsgFleetTotalsSkipped)
                      .arg(totals.programmed)
                      .arg(totals.failed)
                      .arg(totals.stopped)
                      .arg(skipped->size()));
}

TFleetJson::TFleetJson(std::FILE* out, const QStringList& labels)
    : out_(out), labels_(labels), dots_(int(labels.size())), progress_(size_t(labels.size())) {
  clock_.start();
}

// A negative target means the event concerns no single target and is written as null. The serial's
// key is left out entirely when none is set.
TJsonLine TFleetJson::Event(const char* event, int target) const {
  TJsonLine line;
  line.String("event", QLatin1String(event));
  if (target < 0)
    line.Null("target");
  else
    line.String("target", labels_[target]);
  if (target >= 0 && !units_.empty() && !units_[size_t(target)].isEmpty())
    line.String("unit_serial", units_[size_t(target)]);
  return line;
}

// The list is sized on first use; until then it is empty, and Event checks for that before
// indexing.
void TFleetJson::SetUnitSerial(int target, const QString& serial) {
  if (units_.empty()) units_.resize(size_t(labels_.size()));
  units_[size_t(target)] = serial;
}

// Flushed per event, so a program reading through a pipe sees it at once rather than when the
// buffer fills.
void TFleetJson::Emit(const TJsonLine& line) {
  line.Write(out_);
  std::fflush(out_);
}

void TFleetJson::LineEvent(int target, const QString& text) {
  Emit(Event("line", target).String("text", text));
}

void TFleetJson::OnLine(int target, const QString& line) {
  const QString dots = dots_.Take(target);
  if (!dots.isEmpty()) LineEvent(target, dots);
  LineEvent(target, line);
}

void TFleetJson::OnProgressDot(int target) {
  if (dots_.Add(target)) LineEvent(target, dots_.Take(target));
}

// Limits progress events to one per ProgressGapMs for each target. An update inside the gap only
// replaces the latest one, so intermediate values are dropped but the newest stays waiting for
// OnTick, a later update or the attempt's end. A total of 0 never counts as complete, though 0 of
// 0 bytes would compare equal.
void TFleetJson::OnProgress(int target, const TRunProgress& progress) {
  TProgressState& state = progress_[size_t(target)];
  state.latest = progress;
  state.waiting = true;
  // The whole image acknowledged goes out at once, before the run's last lines.
  const bool complete = progress.totalBytes > 0 && progress.bytesSent == progress.totalBytes;
  if (complete || clock_.elapsed() - state.lastSentMs >= ProgressGapMs) SendProgress(target);
}

// Sends an update held back by the gap even if no further progress arrives to push it out.
void TFleetJson::OnTick() {
  for (size_t i = 0; i < progress_.size(); ++i) {
    if (progress_[i].waiting && clock_.elapsed() - progress_[i].lastSentMs >= ProgressGapMs)
      SendProgress(int(i));
  }
}

void TFleetJson::SendProgress(int target) {
  TProgressState& state = progress_[size_t(target)];
  state.waiting = false;
  state.lastSentMs = clock_.elapsed();
  const TRunProgress& p = state.latest;
  Emit(Event("progress", target)
           .String("stage", StageName(p.stage))
           .Integer("sent", p.bytesSent)
           .Integer("total", p.totalBytes));
}

// The order matters to a reader: pending dots, held progress, the error if the run did not start,
// and the result as the attempt's last event.
void TFleetJson::OnAttemptFinished(int target, const TAttempt& attempt, bool) {
  const QString dots = dots_.Take(target);
  if (!dots.isEmpty()) LineEvent(target, dots);
  if (progress_[size_t(target)].waiting) SendProgress(target);
  const TRunResult& r = attempt.result;
  if (r.outcome == TRunOutcome::NotStarted) Box("error", target, r.cause);
  TJsonLine line = Event("result", target);
  line.Bool("ok", r.Succeeded())
      .Integer("code", r.code)
      .String("stage", StageName(r.stage))
      .Integer("attempt", attempt.number)
      .Fixed("seconds", attempt.seconds, SecondsDecimals);
  if (r.cause.isEmpty())
    line.Null("cause");
  else
    line.String("cause", r.cause);
  // Only a run that asked has it, in the record's words.
  if (r.confirmation != TConfirmation::NotAsked) line.String("confirmation", ConfirmationText(r));
  Emit(line);
}

void TFleetJson::Box(const char* kind, int target, const QString& text) {
  Emit(Event(kind, target).String("text", text));
}

// Built without Event, so the summary has no target key at all, not even a null one.
void TFleetJson::PrintSummary(const std::vector<TTargetOutcome>& outcomes, double seconds) {
  const TFleetTotals totals = CountOutcomes(outcomes);
  TJsonLine line;
  line.String("event", QStringLiteral("summary"))
      .Integer("programmed", totals.programmed)
      .Integer("failed", totals.failed)
      .Integer("stopped", totals.stopped)
      .Fixed("seconds", seconds, SecondsDecimals);
  Emit(line);
}
