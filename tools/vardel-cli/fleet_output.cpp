#include "fleet_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "common/json_text.h"
#include "lang/ulngstrings.h"
#include "terminal_text.h"

namespace {

void WriteLine(std::FILE* out, const QString& text) {
  PutTerminal(text, out);
  std::fputc('\n', out);
  std::fflush(out);
}

bool Stopped(const TTargetOutcome& outcome) {
  return !outcome.started || outcome.last.result.Stopped();
}

QString OutcomeWord(const TTargetOutcome& outcome) {
  if (outcome.last.result.Succeeded()) return Msg(MsgFleetProgrammed);
  return Msg(Stopped(outcome) ? MsgFleetStopped : MsgFleetFailed);
}

// A run that ended before it had a run code (no echo reply, not begun) shows none.
QString CodeText(const TRunResult& result) {
  return result.code >= 0 ? QStringLiteral("#%1").arg(result.code) : QStringLiteral("-");
}

QString SecondsText(double seconds) { return QString::number(seconds, 'f', 1); }

QString Json(const QString& text) { return QString::fromUtf8(JsonString(text)); }

QString JsonNumber(double value) { return QString::number(value, 'f', 3); }

QString Field(const char* key, const QString& json) {
  return QLatin1Char('"') + QLatin1String(key) + QLatin1String("\":") + json;
}

}  // namespace

QString TDotGatherer::Take(int target) {
  int& count = pending_[size_t(target)];
  const QString dots(count, QLatin1Char('.'));
  count = 0;
  return dots;
}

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

void TFleetText::OnAttemptFinished(int target, const TAttempt& attempt, bool) {
  FlushDots(target);
  // As a single run shows it: the error box's text on stderr.
  if (attempt.result.outcome == TRunOutcome::NotStarted)
    WriteLine(err_, QStringLiteral("error: [%1] %2").arg(labels_[target], attempt.result.cause));
}

void TFleetText::PrintSummary(const std::vector<TTargetOutcome>& outcomes,
                              const std::vector<std::pair<QString, QString>>* skipped) {
  int labelWidth = 0;
  int wordWidth = 0;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    labelWidth = std::max(labelWidth, int(labels_[int(i)].size()));
    wordWidth = std::max(wordWidth, int(OutcomeWord(outcomes[i]).size()));
  }
  if (skipped != nullptr) {
    for (const auto& [label, reason] : *skipped)
      labelWidth = std::max(labelWidth, int(label.size()));
    if (!skipped->empty()) wordWidth = std::max(wordWidth, int(Msg(MsgFleetSkipped).size()));
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const TTargetOutcome& outcome = outcomes[i];
    QString line = QStringLiteral("%1  %2  %3  %4 s")
                       .arg(labels_[int(i)], -labelWidth)
                       .arg(OutcomeWord(outcome), -wordWidth)
                       .arg(CodeText(outcome.last.result), -4)
                       .arg(SecondsText(outcome.seconds), 6);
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

QString TFleetJson::Target(int target) const {
  return target < 0 ? QStringLiteral("null") : Json(labels_[target]);
}

void TFleetJson::Emit(const QStringList& fields) {
  const QString object = QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
  std::fputs(object.toUtf8().constData(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void TFleetJson::LineEvent(int target, const QString& text) {
  Emit({Field("event", Json("line")), Field("target", Target(target)), Field("text", Json(text))});
}

void TFleetJson::OnLine(int target, const QString& line) {
  const QString dots = dots_.Take(target);
  if (!dots.isEmpty()) LineEvent(target, dots);
  LineEvent(target, line);
}

void TFleetJson::OnProgressDot(int target) {
  if (dots_.Add(target)) LineEvent(target, dots_.Take(target));
}

void TFleetJson::OnProgress(int target, const TRunProgress& progress) {
  TProgressState& state = progress_[size_t(target)];
  state.latest = progress;
  state.waiting = true;
  // The whole image acknowledged goes out at once, before the run's last lines.
  const bool complete = progress.totalBytes > 0 && progress.bytesSent == progress.totalBytes;
  if (complete || clock_.elapsed() - state.lastSentMs >= ProgressGapMs) SendProgress(target);
}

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
  Emit({Field("event", Json("progress")), Field("target", Target(target)),
        Field("stage", Json(StageName(p.stage))), Field("sent", QString::number(p.bytesSent)),
        Field("total", QString::number(p.totalBytes))});
}

void TFleetJson::OnAttemptFinished(int target, const TAttempt& attempt, bool) {
  const QString dots = dots_.Take(target);
  if (!dots.isEmpty()) LineEvent(target, dots);
  if (progress_[size_t(target)].waiting) SendProgress(target);
  const TRunResult& r = attempt.result;
  if (r.outcome == TRunOutcome::NotStarted) Box("error", target, r.cause);
  Emit({Field("event", Json("result")), Field("target", Target(target)),
        Field("ok", r.Succeeded() ? QStringLiteral("true") : QStringLiteral("false")),
        Field("code", QString::number(r.code)), Field("stage", Json(StageName(r.stage))),
        Field("attempt", QString::number(attempt.number)),
        Field("seconds", JsonNumber(attempt.seconds)),
        Field("cause", r.cause.isEmpty() ? QStringLiteral("null") : Json(r.cause))});
}

void TFleetJson::Box(const char* kind, int target, const QString& text) {
  Emit({Field("event", Json(QLatin1String(kind))), Field("target", Target(target)),
        Field("text", Json(text))});
}

void TFleetJson::PrintSummary(const std::vector<TTargetOutcome>& outcomes, double seconds) {
  const TFleetTotals totals = CountOutcomes(outcomes);
  Emit({Field("event", Json("summary")), Field("programmed", QString::number(totals.programmed)),
        Field("failed", QString::number(totals.failed)),
        Field("stopped", QString::number(totals.stopped)), Field("seconds", JsonNumber(seconds))});
}
