#pragma once
// How the window's sequences hand a run to the engine: the request made from
// the held firmware image, and a run waited for on the caller's thread while
// the caller's events go on being processed.

#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "common/ui_ports.h"
#include "programming/run_engine.h"

// A request carrying the image held now (FirmwareImage), the type it was
// recognised as, and the override; the transport is left to the caller.
TRunRequest RequestForHeldImage(bool serviceOverride);

// An observer that keeps a run's lines and dots, as they come on the run's
// thread, until another thread takes them. Progress is not kept.
class TRunEventQueue : public IRunObserver {
 public:
  void OnLine(const QString& line) override;
  void OnProgressDot() override;
  void OnProgress(const TRunProgress&) override {}
  void OnFinished(const TRunResult& result) override;

  // Hands what has come so far to the log, in order, on the calling thread.
  // The result once it has come and everything before it has been handed.
  std::optional<TRunResult> DeliverTo(IRunLog& log);
  // Waits at most ms for the run to finish.
  void WaitForFinish(int ms);

 private:
  struct TEvent {
    bool dot;
    QString line;
  };
  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  std::deque<TEvent> events_;
  std::optional<TRunResult> result_;
};

// Runs the request on the engine and waits for its end on the calling thread:
// its lines and dots reach the log there, and the pump processes the
// caller's events in between, at least every PumpIntervalMs.
constexpr int PumpIntervalMs = 10;
TRunResult RunWhilePumping(TRunRequest request, IRunLog& log, IEventPump& pump);
