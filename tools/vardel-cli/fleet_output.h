#pragma once
// What vardel-cli prints of a fleet: the log lines of several targets, each
// prefixed by its target, with the dots gathered into lines of their own; and
// JSON Lines for programs, for any number of targets.

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "common/json_line.h"
#include "programming/fleet_run.h"

// Dots of one target wait here until a line of theirs is due: before the
// target's next line, every DotsPerLine dots, and when its attempt ends.
class TDotGatherer {
 public:
  static constexpr int DotsPerLine = 64;
  explicit TDotGatherer(int targets) : pending_(size_t(targets), 0) {}
  // A dot; true when a line of them is due now.
  bool Add(int target) { return ++pending_[size_t(target)] >= DotsPerLine; }
  // The line of the dots waiting, empty when none; they are gone then.
  QString Take(int target);

 private:
  std::vector<int> pending_;
};

// Counts of the final outcomes.
struct TFleetTotals {
  int programmed = 0;
  int failed = 0;
  int stopped = 0;
};
TFleetTotals CountOutcomes(const std::vector<TTargetOutcome>& outcomes);

// The line that follows a run's end lines when it asked whether its device
// started: the seconds it took, or that it did not.
QString ConfirmationLine(const TRunResult& result);

// The log lines of several targets on stdout: "[192.168.1.20:2101] Sending
// data...", then a summary line a target and the totals.
class TFleetText : public IFleetObserver {
 public:
  // Log lines go to `out`, the texts of error boxes to `err`.
  TFleetText(std::FILE* out, std::FILE* err, const QStringList& labels, int attempts);

  void OnAttemptStarted(int target, int attempt) override;
  void OnLine(int target, const QString& line) override;
  void OnProgressDot(int target) override;
  void OnProgress(int, const TRunProgress&) override {}
  void OnTypeRejected(int target, const QByteArray& code) override { rejected_[target] = code; }
  void OnAttemptFinished(int target, const TAttempt& attempt, bool retrying) override;

  // With `skipped` (devices found and not programmed: their label and why),
  // a line each after the targets' and the totals count them too.
  void PrintSummary(const std::vector<TTargetOutcome>& outcomes,
                    const std::vector<std::pair<QString, QString>>* skipped = nullptr);

 private:
  // `rejected`: the code the device reported, when the line is the one that
  // shows it.
  void Print(int target, const QString& text, const QByteArray* rejected = nullptr);
  void FlushDots(int target);

  std::FILE* out_;
  std::FILE* err_;
  QStringList labels_;
  int attempts_;
  TDotGatherer dots_;
  // A target's reported code, for its "invalid device type" line to come.
  std::map<int, QByteArray> rejected_;
};

// JSON Lines on stdout, one object a line and nothing else there. Fields only
// ever get added; see docs/production.md for the schema.
class TFleetJson : public IFleetObserver {
 public:
  // Progress of one target goes out at most once every ProgressGapMs, the
  // latest one; the one that completes the image and the last before the
  // result always go.
  static constexpr int ProgressGapMs = 250;

  TFleetJson(std::FILE* out, const QStringList& labels);

  void OnAttemptStarted(int, int) override {}
  void OnLine(int target, const QString& line) override;
  void OnProgressDot(int target) override;
  void OnProgress(int target, const TRunProgress& progress) override;
  void OnAttemptFinished(int target, const TAttempt& attempt, bool retrying) override;
  void OnTick() override;

  // A message box's text: "warning" or "error", for a target (-1: none).
  void Box(const char* kind, int target, const QString& text);
  void PrintSummary(const std::vector<TTargetOutcome>& outcomes, double seconds);
  // The unit on the target (empty: none): each of its events says it as
  // "unit_serial" after the target.
  void SetUnitSerial(int target, const QString& serial);

 private:
  struct TProgressState {
    TRunProgress latest;
    bool waiting = false;
    qint64 lastSentMs = -ProgressGapMs;
  };
  void LineEvent(int target, const QString& text);
  void SendProgress(int target);
  // {"event":<event>,"target":<the target's label, or null>, and the rest.
  TJsonLine Event(const char* event, int target) const;
  void Emit(const TJsonLine& line);

  std::FILE* out_;
  QStringList labels_;
  TDotGatherer dots_;
  std::vector<TProgressState> progress_;
  std::vector<QString> units_;  // empty until a target has a unit
  QElapsedTimer clock_;
};

// The name a run stage goes by in the JSON output: "type-query", "blocks".
QString StageName(TRunStage stage);
