#pragma once
// Before a station watches its jigs, or a fleet starts its runs: the image
// is refused once for all of them (released-only), and nothing goes to any
// device, not even an echo request.

#include <QString>
#include <vector>

#include "journal/run_recorder.h"
#include "station/station.h"

// Why the check every run passes (SetRunAdmission) refuses the jigs' image,
// each jig's run then journaled as not started with that text through
// `records`, the jigs' own (JigRecords, station_journal.h); empty when they
// may go.
QString RefusedBeforeSending(const std::vector<TJig>& jigs, TTargetRecords& records);
