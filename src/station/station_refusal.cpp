#include "station/station_refusal.h"

#include "journal/journal.h"

QString RefusedBeforeSending(const std::vector<TJig>& jigs, TJournal* journal,
                             const TRecordContext& context) {
  if (jigs.empty()) return {};
  // Every jig programs the same image of the same type.
  const QString refusal = AdmissionRefusal(jigs.front().request);
  if (refusal.isEmpty() || journal == nullptr) return refusal;
  for (const TJig& jig : jigs) {
    TRunRecorder recorder(context);
    recorder.Begin(jig.request, jig.name, 1);
    const TRunStage first = jig.request.transport == TTransportKind::Lan ? TRunStage::EchoRequest
                                                                         : TRunStage::Connecting;
    journal->Add(recorder.Finish({TRunOutcome::NotStarted, RunNotStarted, first, refusal}));
  }
  return refusal;
}
