#pragma once
// The journal a program writes its runs into: records are taken at once
// (a run's end never waits for a disk or a server) and written by a thread of
// the journal's own into the local journal, then sent to the shared one when
// there is one. A record the local journal cannot take stays in memory and
// is written as soon as it can be; a record the server cannot take stays
// marked in the local journal and goes with the next round or
// `vardel-cli journal --sync`.
//
// The first problem of a journal's life is reported once through `warning`,
// on the journal's thread; the runs go on as if nothing happened.

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "journal/journal_url.h"
#include "journal/run_record.h"

struct TJournalSetup {
  QString localPath;                  // the SQLite file
  std::optional<TJournalUrl> shared;  // the shared journal, when there is one
};

// The journal this user's runs go to: the default file and the shared
// journal in force. A shared URL that does not parse is reported through
// `problem` and left out.
TJournalSetup UserJournalSetup(QString* problem);

class TJournal {
 public:
  using TNotice = std::function<void(const QString& text)>;

  // `written` (optional) is called on the journal's thread after each round
  // that wrote records into the local journal.
  TJournal(TJournalSetup setup, TNotice warning, std::function<void()> written = {});
  // Writes what it was given, as far as it can, and ends its thread.
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // From any thread; returns at once.
  void Add(TRunRecord record);
  // Waits until everything added so far has been tried: written, or kept.
  void Flush();
  // Records held in memory because the local journal could not take them.
  int Held() const;

  const TJournalSetup& Setup() const { return setup_; }

 private:
  void Work();
  // Without a thread of its own (the process at its thread limit), each
  // record is written by the thread that adds it, one at a time.
  void WriteOnCallersThread(TRunRecord record);
  void Warn(const QString& text);

  const TJournalSetup setup_;
  const TNotice warning_;
  const std::function<void()> written_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TRunRecord> queue_;
  int held_ = 0;
  bool warned_ = false;
  bool ending_ = false;
  quint64 flushWanted_ = 0;
  quint64 flushDone_ = 0;
  std::thread thread_;
  std::mutex inlineWriting_;
  std::vector<TRunRecord> inlineHeld_;
};
