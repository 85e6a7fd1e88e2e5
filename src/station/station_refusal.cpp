#include "station/station_refusal.h"

QString RefusedBeforeSending(const std::vector<TJig>& jigs, TTargetRecords& records) {
  if (jigs.empty()) return {};
  // Every jig programs the same image of the same type.
  const QString refusal = AdmissionRefusal(jigs.front().request);
  if (refusal.isEmpty()) return refusal;
  for (size_t jig = 0; jig < jigs.size(); ++jig) records.NotStarted(int(jig), refusal);
  return refusal;
}
