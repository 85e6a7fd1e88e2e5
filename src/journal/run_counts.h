#pragma once
// The shared journal's counts, kept by PostgreSQL itself as rows arrive, so
// that a summary reads a count per hour instead of every record of its span.
//
// vardel_run_counts: the runs per hour (UTC), station, image's SHA-256,
// device type, outcome and code, and how many of them were first attempts.
// vardel_run_times: the succeeded runs' times (ended - started, in ms) per
// hour, station, image and code, as counts per bucket. A time under 1024 ms
// has a bucket of its own; above, each bucket is 1.9 % wide (the next one
// begins at 1.019 times this one's start), and stands for the geometric
// middle of its span, so that a percentile read from the buckets is within
// 1 % of the one read from the rows.
//
// One statement-level trigger on the runs counts every INSERT, whoever sends
// it (a station, --sync, a bulk INSERT by hand), from its transition table:
// one upsert per statement and key instead of one a row. The keys are
// upserted in their order, so that two stations' statements take the rows'
// locks in the same order and cannot deadlock, and ON CONFLICT DO UPDATE
// adds to a row another session has just made instead of losing either
// increment. A session that moves rows already counted (from one table to
// another, or back from an archive) sets vardel.no_count to 'on' first.
//
// The trigger's function runs with its owner's rights: a station that may
// INSERT into the runs need not be granted the counts too.

#include <QString>

#include "journal/journal_format.h"
#include "journal/journal_summary.h"

// The tables, the bucket's functions, the trigger and the fill from the rows
// already there, in the order the migration runs them.
extern const char* const CreateRunCounts;
extern const char* const CreateRunTimes;
extern const char* const CreateRunBucket;
extern const char* const CreateRunBucketMs;
extern const char* const CreateCountRuns;
extern const char* const CreateCountTrigger;
extern const char* const FillRunTimes;
extern const char* const FillRunCounts;

// Whether the counts answer a summary: any grouping but the target (and
// those this list does not name), any filter but a target, a text to find
// in the target or image path, or a span whose ends are not whole hours.
bool CountsAnswer(const TJournalFilter& filter, TSummaryBy by);

// The summary read from the counts, columns as SummarySelect's; without
// `withTimes` the median and p95 are left none and the times not read.
TJournalSelect CountsSummarySelect(const TJournalFilter& filter, TSummaryBy by,
                                   bool withTimes = true);
