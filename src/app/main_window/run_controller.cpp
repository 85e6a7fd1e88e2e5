#include "app/main_window/run_controller.h"

#include <QShortcut>

#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "app/main_window/termination.h"
#include "app/main_window/window_journal.h"
#include "app/shared/platform_services.h"
#include "common/errors.h"
#include "lang/ulngstrings.h"
#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"

namespace {

// Between the percentage and the caption it leads.
const QString kCaptionSeparator = QStringLiteral(" \u2013 ");

}  // namespace

TRunController::TRunController(TFRoot& window, TWindowJournal& journal)
    : window_(window), journal_(journal) {
  observer_.SetHandlers({[this](const QString& line) { window_.AddInfoLine(line); },
                         [this] { window_.AddProgressDot(); },
                         [this](const TRunProgress& progress) { OnProgress(progress); },
                         [this](const TRunResult& result) { OnFinished(result); }});
  // Escape means stop only while a run goes on.
  stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
  stopKey_->setEnabled(false);
  connect(stopKey_, &QShortcut::activated, this,
          Guarded(window.MessageBoxes(), [this] { StopKeyPressed(); }));
}

TRunController::~TRunController() { run_.reset(); }

void TRunController::ProgramButtonPressed() {
  // During the checks (a box of theirs is up) a press starts nothing.
  if (starting_) return;
  if (run_)
    AskToStop();
  else
    Start();
}

void TRunController::StopKeyPressed() {
  if (run_) AskToStop();
}

void TRunController::Start() {
  starting_ = true;
  window_.ClearRunOutcome();
  SetBusyLook(true);
  struct TChecksEnd {
    TRunController* controller;
    ~TChecksEnd() { controller->AfterStart(); }
  } checksEnd{this};
  run_ = StartOnEngine();
}

std::unique_ptr<TProgrammingRun> TRunController::StartOnEngine() {
  // The progress starts afresh; the first report of the run shows its stage.
  estimate_ = TProgressEstimate();
  progressSeen_ = false;
  stopping_ = false;
  caption_ = window_.windowTitle();
  clock_.start();
  ++runNumber_;
  const bool com = window_.rbCOM->isChecked();
  IRunObserver& observer = journal_.ObserverForRun(observer_, com);
  try {
    return com ? StartProgramOverCom(window_, observer) : StartProgramOverLan(window_, observer);
  } catch (const std::exception& e) {
    journal_.NotStarted(ErrorText(e));
    throw;
  }
}

// Whatever the checks decided, and even when they threw.
void TRunController::AfterStart() {
  starting_ = false;
  stopKey_->setEnabled(run_ != nullptr);
  if (!run_) SetBusyLook(false);
  if (endRequested_) {
    // Once the checks are over an end from outside goes on as always: a run
    // that has started is stopped without a question.
    endRequested_ = closeRequested_ = false;
    later_.Post([this] { EndProgram(); });
  } else if (closeRequested_) {
    closeRequested_ = false;
    // With a run under way, the close asks its question like any other.
    later_.Post([this] { window_.close(); });
  }
}

std::function<bool()> TRunController::StopBeforeRun() {
  bool stop = endRequested_ || TerminationPending();
  if (!stop && closeRequested_) {
    // The close's question comes now, while nothing has gone to the device.
    closeRequested_ = false;
    asking_ = true;
    const QMessageBox::StandardButton answer = AskStopQuestion();
    asking_ = false;
    stop = answer == QMessageBox::Yes || endRequested_ || TerminationPending();
  }
  // Otherwise only a signal that comes while the run's thread starts.
  if (!stop) return &TerminationPending;
  // The run ends stopped before its first frame, then the window closes.
  stopping_ = true;
  closeAfterRun_ = true;
  endRequested_ = closeRequested_ = false;
  return [] { return true; };
}

QMessageBox::StandardButton TRunController::AskStopQuestion() {
  return window_.MessageBoxes().Ask(MessageBoxCaption(), Msg(MsgStopQuestion), Msg(MsgYes),
                                    Msg(MsgNo));
}

void TRunController::AskToStop() {
  if (asking_ || stopping_) return;
  asking_ = true;
  const int asked = runNumber_;
  const QMessageBox::StandardButton answer = AskStopQuestion();
  asking_ = false;
  if (answer == QMessageBox::Yes && run_ && asked == runNumber_) Stop();
}

void TRunController::Stop() {
  stopping_ = true;
  run_->Stop();
  ShowProgress();
}

bool TRunController::MayClose() {
  if (starting_) {
    closeRequested_ = true;
    return false;
  }
  if (!run_) return true;
  if (asking_) return false;
  if (stopping_) {
    // Already asked and answered: the window closes once the run has ended.
    closeAfterRun_ = true;
    return false;
  }
  asking_ = true;
  const int asked = runNumber_;
  const QMessageBox::StandardButton answer = AskStopQuestion();
  asking_ = false;
  // The run may have ended while the question was up: then nothing holds the
  // window unless the user said No.
  if (!run_ || asked != runNumber_) return answer != QMessageBox::No;
  if (answer != QMessageBox::Yes) return false;
  closeAfterRun_ = true;
  Stop();
  return false;
}

void TRunController::EndProgram() {
  if (starting_) {
    endRequested_ = true;
    return;
  }
  if (!run_) {
    window_.close();
    return;
  }
  closeAfterRun_ = true;
  if (asking_) window_.MessageBoxes().WithdrawQuestion();
  if (!stopping_) Stop();
}

void TRunController::LanguageChanged() {
  if (run_ && progressSeen_) ShowProgress();
}

void TRunController::OnProgress(const TRunProgress& progress) {
  if (!run_) return;
  estimate_.Add(progress, clock_.elapsed());
  progressSeen_ = true;
  ShowProgress();
}

void TRunController::OnFinished(const TRunResult& result) {
  if (!run_) return;
  run_->Wait();
  run_.reset();
  ++runNumber_;
  SetBusyLook(false);
  window_.ShowRunOutcome(result);
  if (asking_) window_.MessageBoxes().WithdrawQuestion();
  // A run that could not begin logged nothing: its error goes to the
  // standard error box, like an error that leaves a handler.
  if (result.outcome == TRunOutcome::NotStarted && !closeAfterRun_)
    ReportErrorText(result.cause, window_.MessageBoxes());
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    window_.close();
  }
}

void TRunController::ShowProgress() {
  const TProgressTexts texts = ProgressTexts(estimate_);
  TButtonProgress shown;
  shown.overPicture = texts.percent;
  if (stopping_)
    shown.underPicture = {Msg(MsgStopping)};
  else if (texts.percent.isEmpty())
    shown.underPicture = {texts.stage};
  else
    shown.underPicture = {texts.amount, texts.rate};
  window_.BSend->ShowProgress(shown);
  window_.setWindowTitle(texts.percent.isEmpty() ? caption_
                                                 : texts.percent + kCaptionSeparator + caption_);
}

// The busy cursor over the program button while a run is being started or
// goes on; at the end the button and the caption are as they were.
void TRunController::SetBusyLook(bool busy) {
  if (busy) {
    window_.BSend->setCursor(Qt::BusyCursor);
    return;
  }
  stopKey_->setEnabled(false);
  window_.BSend->unsetCursor();
  window_.BSend->ClearProgress();
  if (!caption_.isEmpty()) window_.setWindowTitle(caption_);
}
