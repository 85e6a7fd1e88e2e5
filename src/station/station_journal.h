#pragma once
// A station's runs into the journal: the presenter's observer with every
// jig's records made on the way, as the fleet's decorator makes a fleet's
// (journal/run_recorder.h), each record naming its jig and its attempt.

#include <vector>

#include "journal/run_recorder.h"
#include "station/station.h"

class TJournal;

// The records of the jigs' runs, each naming its jig as the jig is named.
TTargetRecords JigRecords(TJournal& journal, TRecordContext context, const std::vector<TJig>& jigs);

// Passes every report on to the presenter unchanged. A run's record is
// written when its engine gives the result, before the station counts it, so
// that a presenter that ends at the result finds it in the journal.
class TJournalStationObserver : public IStationObserver {
 public:
  TJournalStationObserver(IStationObserver& presenter, TJournal& journal, TRecordContext context,
                          const std::vector<TJig>& jigs);

  void OnPresent(int jig) override { presenter_.OnPresent(jig); }
  void OnAwaitingSerial(int jig) override { presenter_.OnAwaitingSerial(jig); }
  void OnSerial(int jig, const QString& serial) override { presenter_.OnSerial(jig, serial); }
  void OnRunUnit(int jig, const QString& serial, const QString& reprogramReason) override;
  void OnRunStarted(int jig, int attempt) override;
  void OnLine(int jig, const QString& line) override;
  void OnProgressDot(int jig) override;
  void OnProgress(int jig, const TRunProgress& progress) override;
  void OnConfirming(int jig) override { presenter_.OnConfirming(jig); }
  void OnRunFinished(int jig, const TRunResult& result) override;
  void OnResult(int jig, const TRunResult& result, double seconds) override {
    presenter_.OnResult(jig, result, seconds);
  }
  void OnGone(int jig) override { presenter_.OnGone(jig); }
  void OnCounters(int jig, const TJigCounters& counters, const TJigCounters& total) override {
    presenter_.OnCounters(jig, counters, total);
  }
  void OnProbeProblem(int jig, const QString& text) override {
    presenter_.OnProbeProblem(jig, text);
  }

 private:
  IStationObserver& presenter_;
  TTargetRecords records_;
};
