#pragma once
// Rate and time left of a run's sending, for the window and vardel-cli alike:
// smoothed over the last blocks, so that one slow block does not make the
// time left jump. Before the first blocks there is no rate, only the stage.

#include <QString>
#include <QtGlobal>
#include <deque>

#include "programming/run_engine.h"

class TProgressEstimate {
 public:
  // Blocks the rate is averaged over.
  explicit TProgressEstimate(int window = 8);

  // Each progress report, with the moment it was seen (monotonic ms).
  void Add(const TRunProgress& progress, qint64 nowMs);

  const TRunProgress& Last() const { return last_; }
  // False until enough blocks have gone for a rate to mean something.
  bool HasRate() const;
  double BytesPerSecond() const;
  // Whole seconds left at the current rate, rounded up; -1 without a rate.
  qint64 SecondsLeft() const;

 private:
  struct TSample {
    qint64 atMs;
    qint64 bytes;
  };
  int window_;
  TRunProgress last_;
  std::deque<TSample> samples_;
};

// The texts of a progress display, in the catalogue's current language.
struct TProgressTexts {
  QString stage;    // "Sending"
  QString percent;  // "42 %"; empty before the blocks
  QString amount;   // "168 / 400 KiB"; empty before the blocks
  QString rate;     // "0.9 KiB/s, 4 min left"; empty without a rate
  // The parts that are there, joined: "Sending 42 %, 168 / 400 KiB, 0.9 KiB/s, 4 min left".
  QString Line() const;
};

TProgressTexts ProgressTexts(const TProgressEstimate& estimate);
