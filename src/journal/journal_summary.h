#pragma once
// The journal summed up per hour, day, station, image, run code or target:
// how many runs, devices programmed, failed and stopped, the first-pass
// yield, the most frequent failure code and the median and 95th percentile
// of a successful run's time. The database groups and counts (SQLite and
// PostgreSQL from one statement builder, every value bound), so that a
// million records answer without one of them coming into memory.
//
// What the figures count (run_tally.h, the station's counters too):
// - runs: every record of the group, whatever its outcome;
// - programmed: outcome succeeded;
// - failed: outcome failed or no-echo-reply (the device was tried and is not
//   programmed); stopped: outcome stopped; not-started counts only as a run;
// - first-pass yield: of the first attempts (attempt 1) that tried a device
//   (succeeded, failed or no-echo-reply), the share that succeeded; none when
//   the group has no such attempt;
// - top code: the code most failed runs ended with (the smaller code on a
//   tie); none without a failed run that has a code;
// - median and p95: nearest rank over the succeeded runs' ended - started,
//   in milliseconds: the value at rank ceil(p * n) of the n durations in
//   ascending order (PostgreSQL's percentile_disc).

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <vector>

#include "journal/journal_format.h"

class TJournalStore;

enum class TSummaryBy { Hour, Day, Station, Image, Code, Target, Operator, Order };
// Whether the groups are of the unit's columns (TJournalStore::HasUnitFields).
bool SummaryByUnitField(TSummaryBy by);

// "hour", "day", ... and back; none for a word that names no grouping.
QString SummaryByName(TSummaryBy by);
std::optional<TSummaryBy> SummaryByFromName(const QString& name);

struct TSummaryRow {
  // The hour (2024-05-01T10:00), the day (2024-05-01), the station, the
  // image's SHA-256, the code, the target, the operator or the work order;
  // empty for records without one.
  QString group;
  qint64 runs = 0;
  qint64 programmed = 0;
  qint64 failed = 0;
  qint64 stopped = 0;
  qint64 firstAttempts = 0;  // first attempts that tried a device
  qint64 firstPassed = 0;    // of those, succeeded
  std::optional<int> topCode;
  std::optional<qint64> medianMs;
  std::optional<qint64> p95Ms;

  // In percent; none without a first attempt.
  std::optional<double> FirstPassYield() const;
  bool operator==(const TSummaryRow& other) const;
};

// The local journal's index for a summary by day: the day, the outcome and a
// run's milliseconds first, in the summary's own expressions, then every
// column a summary reads or filters on.
extern const char* const CreateLocalDayIndex;

// The statement: one row a group, in the group's order (time, name or code),
// columns as TSummaryRow's fields from `group` on. The filter's limit is not
// used. `withUnit` as for JournalSelect.
TJournalSelect SummarySelect(const TJournalFilter& filter, TSummaryBy by,
                             const TStoreDialect& dialect, bool withUnit = true);

// The summary on an open connection; none with `error`. With a day index,
// the median and p95 of each day are read afterwards, one indexed lookup
// each (SummaryRankSelect).
std::optional<std::vector<TSummaryRow>> SummarizeOn(const QSqlDatabase& db,
                                                    const TJournalFilter& filter, TSummaryBy by,
                                                    const TStoreDialect& dialect, QString* error,
                                                    bool withUnit = true);

// For a journal with a day index: the succeeded run's milliseconds at one
// rank of one day. Bound after the statement's values: the day, then the
// rank less one.
TJournalSelect SummaryRankSelect(const TJournalFilter& filter, const TStoreDialect& dialect,
                                 bool withUnit = true);

// A summary by UTC hour (the journal keeps UTC; the shared journal counts
// per UTC hour) summed into the user's local hours or days: a local hour
// or day is made of the UTC hours that start in it, which is exact for
// every zone whose offsets are whole hours. The counts and the first
// attempts are summed; the top code and the times, which do not sum, are
// none. The groups in their time order.
std::vector<TSummaryRow> LocalTimeRows(const std::vector<TSummaryRow>& utcHours, TSummaryBy by);

// How long one statement of a summary may take on a journal that bounds
// its statements: a summary reads every record of its span, so it may take
// the shared journal longer than a station's sending, still bounded.
constexpr int SummaryStatementLimitS = 30;

// The summary of either journal (opened for reading here), each statement
// bounded by SummaryStatementLimitS; a local journal that does not exist yet
// sums up to no groups. The error names the journal; a grouping or a filter
// by the unit's fields on a journal without them is refused with
// UnitFieldsMissing().
//
// A shared journal that keeps counts (run_counts.h) answers from them the
// summaries they can answer; a caller that shows no times (the charts) says
// so by `withTimes` false, and the counts' times are not read (the median and
// p95 are none then).
std::optional<std::vector<TSummaryRow>> Summarize(TJournalStore& journal,
                                                  const TJournalFilter& filter, TSummaryBy by,
                                                  QString* error, bool withTimes = true);
