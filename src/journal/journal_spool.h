#pragma once
// Records the local journal could not take when a program ended (a full or
// read-only disk): they go to a spool file, JSON Lines with every field,
// beside the journal or, where that too fails, in a folder of this user's own
// in the runtime folder (the temporary folder without one). The next write
// into the journal takes them in; the run's id is the key, so a record merged
// twice is kept once.
//
// A spool file is trusted only when it is a plain file of this user's own
// (another user may make files in the temporary folder, or in a journal
// folder left open): a file of someone else's is neither written nor read.
//
// Taking spooled records in is crash-safe: a claimed file is renamed to a
// name of its own and held locked (flock) by the process that claimed it, and
// deleted only once its records are in the journal, or spooled again at the
// journal's end. A process killed in between leaves its claimed files behind,
// unlocked, and the next claim takes them over.

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "journal/run_record.h"

// Where the records of the journal at `journalPath` are spooled, in the order
// tried: beside the journal, then this user's folder in the runtime or
// temporary folder (a name of this journal's own there, as several journals
// may share that folder).
QStringList SpoolPaths(const QString& journalPath);

// Appends the records to the first spool file that takes them all. The file
// written, or empty with `error` when none could.
QString SpoolRecords(const QString& journalPath, const std::vector<TRunRecord>& records,
                     QString* error);

// Spool files taken out of the way of new spooling, with their records.
class TSpoolClaim {
 public:
  TSpoolClaim() = default;
  // Lets go of the files without deleting them: records not yet written stay
  // there for the next claim.
  ~TSpoolClaim();
  TSpoolClaim(const TSpoolClaim&) = delete;
  TSpoolClaim& operator=(const TSpoolClaim&) = delete;

  // Claims the spool files of the journal at `journalPath` (and files left
  // claimed by a process that has ended) and returns the records in them
  // that this claim did not hold yet.
  std::vector<TRunRecord> Take(const QString& journalPath);
  // Deletes the claimed files: their records are now the journal's, or in a
  // spool file again.
  void Release();
  // The ids of the records the claimed files hold.
  const QSet<QString>& Ids() const { return ids_; }
  // The claimed files, by their current names.
  QStringList Files() const;

 private:
  struct TFile {
    QString path;
    int fd = -1;
  };
  // False when the file could not be read to its end: nothing of it is taken.
  bool Read(const TFile& file, std::vector<TRunRecord>* records);
  std::vector<TFile> files_;
  QSet<QString> ids_;
};
