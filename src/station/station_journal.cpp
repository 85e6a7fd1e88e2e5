/*
 * Stands between the station and its presenter: each handler here both feeds the run's record and
 * passes the same report on. The jigs share one set of records, with no lock here, because the
 * station makes its observer calls one at a time.
 */
#include "station/station_journal.h"

TTargetRecords JigRecords(TJournal& journal, TRecordContext context,
                          const std::vector<TJig>& jigs) {
  std::vector<TFleetTarget> targets;
  // The order must stay that of `jigs`, since later calls pick a record by jig index alone:
  // OnLine(1, ...) belongs to the second jig pushed here.
  for (const TJig& jig : jigs) targets.push_back({jig.name, jig.request});
  return TTargetRecords(journal, std::move(context), std::move(targets));
}

// Keeps only a reference to the presenter, which must therefore outlive this object.
TJournalStationObserver::TJournalStationObserver(IStationObserver& presenter, TJournal& journal,
                                                 TRecordContext context,
                                                 const std::vector<TJig>& jigs)
    : presenter_(presenter), records_(JigRecords(journal, std::move(context), jigs)) {}

void TJournalStationObserver::OnRunUnit(int jig, const QString& serial,
                                        const QString& reprogramReason) {
  // Comes before the run's Begin, as the station reports the unit just before OnRunStarted.
  records_.SetUnit(jig, serial, reprogramReason);
  presenter_.OnRunUnit(jig, serial, reprogramReason);
}

// The record begins once the presenter has heard of the run, just before the
// run is handed to the engine.
void TJournalStationObserver::OnRunStarted(int jig, int attempt) {
  presenter_.OnRunStarted(jig, attempt);
  records_.Begin(jig, attempt);
}

void TJournalStationObserver::OnLine(int jig, const QString& line) {
  records_.Line(jig, line);
  presenter_.OnLine(jig, line);
}

void TJournalStationObserver::OnProgressDot(int jig) {
  records_.Dot(jig);
  presenter_.OnProgressDot(jig);
}

void TJournalStationObserver::OnProgress(int jig, const TRunProgress& progress) {
  records_.Progress(jig, progress);
  presenter_.OnProgress(jig, progress);
}

void TJournalStationObserver::OnRunFinished(int jig, const TRunResult& result) {
  records_.Finish(jig, result);
  presenter_.OnRunFinished(jig, result);
}
