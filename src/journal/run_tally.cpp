/*
 * Maps the outcome words of records to the tallies they count under, and back to word lists for
 * SQL. Both directions read the one table, so a count made in SQL agrees with one made from
 * results.
 */
#include "journal/run_tally.h"

#include "journal/run_record.h"

namespace {

struct TOutcomeTally {
  const char* outcome;
  TRunTally tally;
};

// Every outcome a record can have (OutcomeName).
const TOutcomeTally Tallies[] = {
    {"succeeded", TRunTally::Programmed},   {"failed", TRunTally::Failed},
    {"no-echo-reply", TRunTally::Failed},   {"stopped", TRunTally::Stopped},
    {"not-started", TRunTally::NotStarted},
};

// Quotes inside a word are not escaped: only the words of Tallies, which have none, may come here.
QString SqlList(const QStringList& outcomes) {
  QStringList quoted;
  for (const QString& outcome : outcomes) quoted << QLatin1Char('\'') + outcome + QLatin1Char('\'');
  return QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')');
}

}  // namespace

TRunTally TallyOfOutcome(const QString& outcome) {
  for (const TOutcomeTally& each : Tallies)
    if (outcome == QLatin1String(each.outcome)) return each.tally;
  // A word the table lacks counts as not started, which keeps it out of the yield.
  return TRunTally::NotStarted;
}

TRunTally TallyOf(const TRunResult& result) { return TallyOfOutcome(OutcomeName(result)); }

QStringList OutcomesOf(TRunTally tally) {
  QStringList outcomes;
  for (const TOutcomeTally& each : Tallies)
    if (each.tally == tally) outcomes << QLatin1String(each.outcome);
  return outcomes;
}

QString OutcomeListOf(TRunTally tally) { return SqlList(OutcomesOf(tally)); }

QString TriedOutcomeList() {
  QStringList outcomes;
  for (const TOutcomeTally& each : Tallies)
    if (TriedDevice(each.tally)) outcomes << QLatin1String(each.outcome);
  return SqlList(outcomes);
}
