#pragma once
// The journal of one vardel-cli call that programs: its records go to the
// user's journal while the runs go; at the end of the call everything is
// written (and sent) before the program exits, and a problem the journal met
// is printed once on stderr as "warning: journal: ...", followed by where the
// records are that could not be written (a spool file), when there are such.
// The runs' results and the exit status never depend on it.

#include <QString>
#include <memory>
#include <mutex>

#include "journal/journal.h"
#include "journal/run_recorder.h"

class TCliJournal {
 public:
  TCliJournal();
  ~TCliJournal();
  TCliJournal(const TCliJournal&) = delete;
  TCliJournal& operator=(const TCliJournal&) = delete;

  TJournal& Journal() { return *journal_; }
  // What the records of runs of `file` carry beside their runs: who runs
  // them (null: the login name) and their work order (null: none).
  static TRecordContext Context(const QString& file, const QString& operatorName = {},
                                const QString& workOrder = {});

 private:
  std::mutex mutex_;
  QString warning_;
  std::unique_ptr<TJournal> journal_;
};
