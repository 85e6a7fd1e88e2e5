#pragma once
// How a run counts, in every figure the programs show of runs: the station's
// counters (vardel-cli station and the window's station mode), the journal's
// summaries (vardel-cli journal --summary) and the journal window's charts.
// One definition, so that a shift reads the same at the station and in the
// journal:
// - programmed: the run succeeded;
// - failed: the run tried the device and did not program it (it failed with
//   a run code, a device of another type included, or got no echo reply);
// - stopped: the user stopped it (code 50);
// - not started: it never began and sent nothing (an image refused by
//   released-only, a port that would not open); it counts as none of these;
// - first-pass yield: of the first attempts that tried a device (programmed
//   or failed), the share programmed. A stop or a run that never began says
//   nothing of the device.

#include <QString>
#include <QStringList>

#include "programming/run_engine.h"

enum class TRunTally { Programmed, Failed, Stopped, NotStarted };

// The tally of a record's outcome (run_record.h) and of a run's result.
TRunTally TallyOfOutcome(const QString& outcome);
TRunTally TallyOf(const TRunResult& result);

// Whether a run of this tally tried the device: what the yield counts.
inline bool TriedDevice(TRunTally tally) {
  return tally == TRunTally::Programmed || tally == TRunTally::Failed;
}

// The record outcomes of a tally, for a statement that counts records.
QStringList OutcomesOf(TRunTally tally);
// The same as an SQL list of literals: ('failed', 'no-echo-reply').
QString OutcomeListOf(TRunTally tally);
// The outcomes that tried a device, as an SQL list.
QString TriedOutcomeList();
