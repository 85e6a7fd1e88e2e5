#pragma once
// One run on a terminal: the log lines on stdout exactly as the log panel
// holds them, and when stderr is a terminal a progress line there. Called on
// the run's thread; nothing else writes to the terminal while the run goes.

#include <QElapsedTimer>
#include <mutex>

#include "exit_status.h"
#include "programming/progress_estimate.h"
#include "programming/run_engine.h"
#include "terminal_host.h"
#include "terminal_progress.h"

// The exit status of `program` for a run's result: 0 success, 1 a failed run
// (or no echo reply, or a device that did not start its new firmware when
// asked), 2 a run that could not begin, 130 a run stopped by a signal.
TExitStatus ExitStatusFor(const TRunResult& result);

class TSingleRunPresenter : public IRunObserver {
 public:
  TSingleRunPresenter(TTerminalHost& host, TTerminalProgress& progress);

  void OnLine(const QString& line) override;
  void OnProgressDot() override;
  void OnProgress(const TRunProgress& progress) override;
  void OnTypeRejected(const QByteArray& code) override;
  void OnFinished(const TRunResult& result) override;

 private:
  const QString* OpenLogLine() const;
  void Redraw();

  std::mutex mutex_;
  TTerminalHost& host_;
  TTerminalProgress& progress_;
  TProgressEstimate estimate_;
  QElapsedTimer clock_;
  bool staged_ = false;
  bool finished_ = false;
};
