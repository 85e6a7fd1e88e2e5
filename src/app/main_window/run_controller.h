#pragma once
// The main window's programming runs: the program button starts one on the
// run engine after the checks (made here, on the window's thread, with their
// boxes); its lines and progress come back through a queue of calls; a press
// on the button, Escape or a close request during the run asks whether to
// stop it.

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/shared/call_queue.h"
#include "programming/progress_estimate.h"
#include "programming/run_engine.h"

class QShortcut;
class TFRoot;
class TWindowJournal;

// Passes what a run reports, on the run's thread, to the window's thread
// through a queue of calls: only values cross.
class TQueuedRunObserver : public IRunObserver {
 public:
  // What the window does with each report, on the thread this object was
  // made on.
  struct THandlers {
    std::function<void(const QString&)> line;
    std::function<void()> progressDot;
    std::function<void(const TRunProgress&)> progress;
    std::function<void(const TRunResult&)> finished;
  };
  void SetHandlers(THandlers handlers) { handlers_ = std::move(handlers); }

  // From the run's thread. Each report crosses as a copy in a call queued
  // under our own lock (TCallQueue): a queued signal's copy crosses under
  // Qt's, which the thread checker cannot see, and it then reports the copy
  // as a race whenever it cannot restore the stack that made it.
  void OnLine(const QString& line) override {
    queue_.Post([this, line] { handlers_.line(line); });
  }
  void OnProgressDot() override {
    queue_.Post([this] { handlers_.progressDot(); });
  }
  void OnProgress(const TRunProgress& progress) override {
    queue_.Post([this, progress] { handlers_.progress(progress); });
  }
  void OnFinished(const TRunResult& result) override {
    queue_.Post([this, result] { handlers_.finished(result); });
  }

 private:
  THandlers handlers_;
  TCallQueue queue_;
};

class TRunController : public QObject {
  Q_OBJECT
 public:
  // Each run is recorded in the window's journal.
  TRunController(TFRoot& window, TWindowJournal& journal);
  // A run still going is stopped and waited for.
  ~TRunController() override;

  // The checks before a run are under way, or a run goes on.
  bool Busy() const { return starting_ || run_ != nullptr; }

  // The program button: starts a run, or during one asks whether to stop it.
  void ProgramButtonPressed();
  // Escape: during a run asks whether to stop it.
  void StopKeyPressed();
  // A close request: true when the window may close now. During a run it asks
  // whether to stop; Yes stops the run and closes the window at its end.
  bool MayClose();
  // An end of the program requested from outside: the run stops without a
  // question, then the window closes.
  void EndProgram();
  // The language changed: the progress shown is put in the new one.
  void LanguageChanged();
  // The checks have passed and the run is about to start: a close or an end
  // that came during the checks, or a termination signal not yet taken, is
  // settled now, before the run sends anything (see
  // ISequenceHost::StopBeforeRun).
  std::function<bool()> StopBeforeRun();

 private:
  void Start();
  std::unique_ptr<TProgrammingRun> StartOnEngine();
  void AfterStart();
  QMessageBox::StandardButton AskStopQuestion();
  void AskToStop();
  void Stop();
  void OnProgress(const TRunProgress& progress);
  void OnFinished(const TRunResult& result);
  void ShowProgress();
  void SetBusyLook(bool busy);

  TFRoot& window_;
  QShortcut* stopKey_;
  TQueuedRunObserver observer_;
  TCallQueue later_;  // what waits for the window's thread to come round
  TWindowJournal& journal_;
  std::unique_ptr<TProgrammingRun> run_;
  TProgressEstimate estimate_;
  bool progressSeen_ = false;
  QElapsedTimer clock_;
  QString caption_;  // the window's caption without the percentage
  int runNumber_ = 0;

  bool starting_ = false;        // the checks before a run are under way
  bool asking_ = false;          // the stop question is up
  bool stopping_ = false;        // a stop was asked for
  bool closeAfterRun_ = false;   // close the window once the run has ended
  bool closeRequested_ = false;  // a close came during the checks
  bool endRequested_ = false;    // an end from outside came during the checks
};
