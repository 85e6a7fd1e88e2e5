#pragma once
// The shared journal's old months written out and dropped, and brought back:
// `vardel-cli journal --archive BEFORE --to FILE` and `--restore FILE`.
//
// An archive is a gzip file (zcat reads it) of JSON Lines, one record a
// line, oldest first, each as ArchiveJsonLine writes it: the record's fields
// as the listings write them, its log and its chain. A start or an end that
// the server holds to the microsecond (a record written by plain SQL) is
// written to the microsecond, so that every record comes back as it was.
//
// The archive is made in one transaction under the journal's lock
// (shared_months.h), with the months it takes locked against writing: the
// file is written, read back and compared with the server, month by month
// (the count, and a digest of the lines the records give), and only then are
// the months' partitions dropped. A file that does not read back as written
// is removed and nothing is dropped. Where each station's chain stood at the
// last archived record is kept (vardel_archived_chains), so that --verify
// sees the chain go on from there. A record that arrives for an archived
// month afterwards goes to the DEFAULT partition and stays in the journal.
//
// Restoring makes the months' partitions and inserts every record with its
// chain, in one transaction; a record the journal holds already is left as
// it is. Neither is counted as a new record (vardel.no_count).

#include <QDate>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "journal/record_chain.h"
#include "journal/shared_months.h"

class TSharedJournal;

// "2026-07" or "2026-07-01": the first day of that month. None for any other
// text: an archive ends at a month's boundary.
std::optional<QDate> ArchiveBoundary(const QString& text);

struct TArchiveOptions {
  TSharedProgress progress;
  // Called with the file's path once it is written and before it is read
  // back (a test spoils it there).
  std::function<void(const QString& path)> written;
};

struct TArchiveResult {
  std::vector<QDate> months;  // archived and dropped, oldest first; none: nothing before
  qint64 records = 0;
};
// The records before `before` (a month's first day) to a new file at `path`
// (an existing file is refused), then their months dropped. None with `why`
// when anything failed: then nothing was dropped.
std::optional<TArchiveResult> ArchiveSharedMonths(TSharedJournal& shared, const QDate& before,
                                                  const QString& path,
                                                  const TArchiveOptions& options, QString* why);

// Where the archives left each station's chain (vardel_archived_chains, kept
// by ArchiveSharedMonths): the last place and digest archived, for
// VerifyChains. Empty where the journal has no archive or the role may not
// read that table; none with `why` when it cannot be read.
std::optional<TArchivedHeads> ArchivedChainHeads(TSharedJournal& shared, QString* why);

struct TRestoreResult {
  std::vector<QDate> months;
  qint64 restored = 0;  // inserted
  qint64 present = 0;   // there already, left as they were
};
// Every record of the archive at `path` back into the journal; none with
// `why`, and nothing restored, when the file or the journal fails.
std::optional<TRestoreResult> RestoreSharedArchive(TSharedJournal& shared, const QString& path,
                                                   const TSharedProgress& progress, QString* why);
