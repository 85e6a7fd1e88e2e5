#pragma once
// What the journal learns from a run while it goes: its request at the
// beginning, its log lines and the bytes acknowledged, its result at the end;
// and the presenters' side of it, decorators that pass every report on to
// the presenter's own observer unchanged.

#include <QString>
#include <optional>
#include <vector>

#include "journal/run_record.h"
#include "programming/fleet_run.h"
#include "programming/run_engine.h"

class TJournal;
class ISequenceHost;

// What the presenter knows that the request does not.
struct TRecordContext {
  QString program;  // "vardel" or "vardel-cli"
  QString version;
  QString imagePath;  // the file the image was loaded from
  // Who runs it (null: the login name), the work order and the unit's serial
  // (null: none given), checked by UnitTextProblem before they come here.
  QString operatorName = {};
  QString workOrder = {};
  QString unitSerial = {};
};

// One attempt's record in the making.
class TRunRecorder {
 public:
  explicit TRunRecorder(TRecordContext context) : context_(std::move(context)) {}

  void Begin(const TRunRequest& request, const QString& target, int attempt);
  // Before a run that could not be handed to the engine: what the presenter
  // meant to program.
  void Expect(const QString& transport, const QString& target);
  void Line(const QString& line);
  void Dot();
  void Progress(const TRunProgress& progress) { bytesAcknowledged_ = progress.bytesSent; }
  const QString& Transport() const { return record_.transport; }
  void SetImagePath(const QString& path) { context_.imagePath = path; }
  // The unit the next attempts are for (null: none).
  void SetUnitSerial(const QString& serial) { context_.unitSerial = serial; }
  // The record of the attempt that ended with `result`.
  TRunRecord Finish(const TRunResult& result);

 private:
  TRecordContext context_;
  TRunRecord record_;
  QStringList lines_;
  qint64 bytesAcknowledged_ = 0;
  bool begun_ = false;
};

// The type code of a request the way the records have it (empty when the file
// check found no type), and its label.
QString RequestTypeCode(const TRunRequest& request);
QString RequestTypeLabel(const TRunRequest& request);

// The record's confirmation of a result: "confirmed 3.2" (the seconds to
// the device's answer, to the tenth), "unconfirmed", or null when none was
// asked for.
QString ConfirmationText(const TRunResult& result);

// How the output names a request's target: "192.168.1.20:2101", "COM3".
QString TargetLabel(const TRunRequest& request);
// What a single run of the window's fields is meant for, before its checks.
QString PlannedTarget(ISequenceHost& host, bool com);

// A single run: the presenter's observer with a record written at the end.
// One object serves one run after another.
class TJournalRunObserver : public IRunObserver {
 public:
  TJournalRunObserver(IRunObserver& presenter, TJournal& journal, TRecordContext context);

  // The file the next run's image comes from.
  void SetImagePath(const QString& path) { recorder_.SetImagePath(path); }
  // Before starting: the target the run is meant for, for the record of a
  // run that could not be handed to the engine at all.
  void Expect(const QString& transport, const QString& target);
  // That run: its record, outcome not-started, with the error's text.
  void NotStarted(const QString& cause);

  void OnBegin(const TRunRequest& request) override;
  void OnLine(const QString& line) override;
  void OnProgressDot() override;
  void OnProgress(const TRunProgress& progress) override;
  void OnTypeRejected(const QByteArray& code) override { presenter_.OnTypeRejected(code); }
  void OnConfirming() override { presenter_.OnConfirming(); }
  void OnFinished(const TRunResult& result) override;

 private:
  IRunObserver& presenter_;
  TJournal& journal_;
  TRunRecorder recorder_;
};

// The records of many targets' runs at once, each target's attempts one
// after the other: what the fleet's decorator below and the station's
// (station/station_journal.h) journal through. Each target's records name it
// as `targets` label it.
class TTargetRecords {
 public:
  TTargetRecords(TJournal& journal, TRecordContext context, std::vector<TFleetTarget> targets);

  void Begin(int target, int attempt);
  // The unit now on the target and the reason to program it again (empty:
  // none), for the records of its runs from the next Begin on.
  void SetUnit(int target, const QString& serial, const QString& reprogramReason);
  void Line(int target, const QString& line) { recorders_[size_t(target)].Line(line); }
  void Dot(int target) { recorders_[size_t(target)].Dot(); }
  void Progress(int target, const TRunProgress& progress) {
    recorders_[size_t(target)].Progress(progress);
  }
  // The attempt's record, into the journal.
  void Finish(int target, const TRunResult& result);
  // The unit the target's next attempts are for (null: none).
  void SetUnitSerial(int target, const QString& serial) {
    recorders_[size_t(target)].SetUnitSerial(serial);
  }
  // The record of the target's run that never began because of `cause`, as
  // the engine ends a run it refuses: attempt 1, nothing sent.
  void NotStarted(int target, const QString& cause);

 private:
  TJournal& journal_;
  std::vector<TFleetTarget> targets_;
  std::vector<TRunRecorder> recorders_;
};

// A fleet: every attempt of every target gets its record.
class TJournalFleetObserver : public IFleetObserver {
 public:
  // `serials`, when given, holds each target's unit serial (null: none).
  TJournalFleetObserver(IFleetObserver& presenter, TJournal& journal, TRecordContext context,
                        const std::vector<TFleetTarget>& targets,
                        const std::vector<QString>& serials = {});

  void OnAttemptStarted(int target, int attempt) override;
  void OnLine(int target, const QString& line) override;
  void OnProgressDot(int target) override;
  void OnProgress(int target, const TRunProgress& progress) override;
  void OnTypeRejected(int target, const QByteArray& code) override {
    presenter_.OnTypeRejected(target, code);
  }
  void OnAttemptFinished(int target, const TAttempt& attempt, bool retrying) override;
  void OnTick() override { presenter_.OnTick(); }

 private:
  IFleetObserver& presenter_;
  TTargetRecords records_;
};
