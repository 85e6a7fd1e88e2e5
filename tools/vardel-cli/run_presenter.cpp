/*
 * Shows one run on the terminal by passing its events to the host's log and keeping a progress
 * line below it. Each event handler holds the mutex while it works; OpenLogLine and Redraw do not
 * lock and rely on their caller for that. Handlers that print first hide the progress line, then
 * write.
 */
#include "run_presenter.h"

#include "fleet_output.h"
#include "stop_signals.h"

TExitStatus ExitStatusFor(const TRunResult& result) {
  switch (result.outcome) {
    case TRunOutcome::Succeeded:
      // Only Unconfirmed turns a success into a failure; a run that was not asked to confirm stays
      // ExitOk.
      return result.confirmation == TConfirmation::Unconfirmed ? ExitFailed : ExitOk;
    case TRunOutcome::Failed:
      return result.Stopped() ? ExitStoppedBySignal : ExitFailed;
    case TRunOutcome::NoEchoReply:
      return ExitFailed;
    case TRunOutcome::NotStarted:
      break;
  }
  return ExitStopped;
}

TSingleRunPresenter::TSingleRunPresenter(TTerminalHost& host, TTerminalProgress& progress)
    : host_(host), progress_(progress) {
  clock_.start();
}

const QString* TSingleRunPresenter::OpenLogLine() const {
  return host_.LineOpen() ? &host_.LastLine() : nullptr;
}

void TSingleRunPresenter::Redraw() {
  // Nothing is drawn before the first OnProgress, nor after OnFinished has set finished_, so no
  // progress line is left under the final output.
  if (staged_ && !finished_) progress_.Show(ProgressTexts(estimate_).Line(), OpenLogLine());
}

void TSingleRunPresenter::OnLine(const QString& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.Hide(OpenLogLine());
  host_.AddInfoLine(line);
  Redraw();
}

void TSingleRunPresenter::OnTypeRejected(const QByteArray& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  host_.SetRejectedCode(code);
}

void TSingleRunPresenter::OnProgressDot() {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.Hide(OpenLogLine());
  host_.AddProgressDot();
  Redraw();
}

void TSingleRunPresenter::OnProgress(const TRunProgress& progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  estimate_.Add(progress, clock_.elapsed());
  staged_ = true;
  Redraw();
}

void TSingleRunPresenter::OnFinished(const TRunResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.Hide(OpenLogLine());
  finished_ = true;
  // After the run's own lines, whether the device was seen to start.
  if (result.confirmation != TConfirmation::NotAsked) host_.AddInfoLine(ConfirmationLine(result));
}
