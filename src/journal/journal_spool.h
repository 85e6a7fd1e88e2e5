#pragma once
// Records the local journal could not take when a program ended (a full or
// read-only disk): they go to a spool file, JSON Lines with every field,
// beside the journal or, where that too fails, in the user's runtime folder
// (the temporary folder without one). The next write into the journal takes
// them in; the run's id is the key, so a record merged twice is kept once.

#include <QString>
#include <QStringList>
#include <vector>

#include "journal/run_record.h"

// Where the records of the journal at `journalPath` are spooled, in the order
// tried: beside the journal, then the runtime or temporary folder (a name of
// this journal's own there, as several journals may share that folder).
QStringList SpoolPaths(const QString& journalPath);

// Appends the records to the first spool file that takes them all. The file
// written, or empty with `error` when none could.
QString SpoolRecords(const QString& journalPath, const std::vector<TRunRecord>& records, QString* error);

// The spooled records, taken out of their files: each file is renamed to a
// name of this process's own first, so that records spooled meanwhile stay
// for the next merge. `claimed` gets the renamed files, for ReleaseSpool.
std::vector<TRunRecord> ClaimSpooled(const QString& journalPath, QStringList* claimed);
// The claimed files go once their records are the journal's: written, or
// held by it (and spooled again at its end should they never be written).
void ReleaseSpool(const QStringList& claimed);
