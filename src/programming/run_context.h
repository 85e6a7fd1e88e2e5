#pragma once
// What the LAN and COM runs of the engine share: the observer seen as a log
// panel and as the procedure's progress, the stop signal, the stage the run
// is in, and the ways a run ends.

#include <QString>
#include <exception>

#include "programming/procedure.h"
#include "programming/run_engine.h"

// The system's own words for an error: the cause of a connection that could
// not be made, otherwise the error's whole text.
QString ErrorCause(const std::exception& error);

class TRunContext : public IRunLog, public IProcedureProgress {
 public:
  TRunContext(const TRunRequest& request, IRunObserver& observer, TStopSignal& stop);

  void AddInfoLine(const QString& line) override { observer_.OnLine(line); }
  void AddProgressDot() override { observer_.OnProgressDot(); }
  void OnStage(TRunStage stage) override;
  void OnBlockAcknowledged(int length) override;
  // A platform error ended the run (code 999 or 1): what it said.
  void OnPlatformError(const QString& cause) { cause_ = cause; }
  void OnPlatformError(const std::exception& error) override { cause_ = ErrorCause(error); }
  void OnTypeRejected(const QByteArray& code) override { observer_.OnTypeRejected(code); }

  TStopSignal& Stop() { return stop_; }
  // Takes in a stop asked for outside the run (the request's stopWanted);
  // true when the run is to stop.
  bool StopBeforeFirstFrame();
  const TRunRequest& Request() const { return request_; }

  // The procedure's parameters for this run, over the given transport.
  TProcedureRun Procedure(IProgrammingTransport& transport, const TProcedureTimings& timings);

  // The end lines for the code (the stop line first after a stop) and the
  // result that goes with them.
  TRunResult End(int code);
  TRunResult NoEchoReply() const;
  TRunResult NotStarted(const QString& cause) const;

 private:
  const TRunRequest& request_;
  IRunObserver& observer_;
  TStopSignal& stop_;
  TRunProgress progress_;
  QString cause_;
};

// The two halves of the engine, each from its first step to its end lines.
TRunResult RunOverLan(TRunContext& run);
TRunResult RunOverCom(TRunContext& run);
