#pragma once
// The journal a program writes its runs into, in two stages: records are
// taken at once (a run's end never waits for a disk or a server) and written
// by a thread of the journal's own into the local journal; a second thread
// sends what waits there to the shared journal, when there is one. The local
// write never waits for the network. A record the local journal cannot take
// stays in memory and is written as soon as it can be; a record the server
// cannot take stays marked in the local journal and goes with the next round
// or `vardel-cli journal --sync`.
//
// At the journal's end the local journal gets everything; the server gets at
// most SendTimeout to answer the last round, and a server that does not is
// left behind (the records stay marked unsent).
//
// Each kind of problem (the local journal cannot be written, the server
// does not take the records, records kept in a spool file or lost) is
// reported through `warning` when it first comes, and again only when it
// comes back after the journal was fine; on one of the journal's threads.
// The runs go on as if nothing happened. Records the local journal still
// cannot take at the journal's end go to a spool file (journal_spool.h),
// which the next write takes in.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "journal/journal_spool.h"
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

// What the journal's end did with records it could not write.
struct TJournalEnd {
  int kept = 0;  // records spooled, in `where`
  int lost = 0;  // records no file could take
  QString where;
  QString error;  // why no file could take the lost ones
  QString cause;  // why the local journal did not take them (which file, what SQLite said)
  QString text;   // the warning that says so; empty when nothing was held
  // The warning that promised to keep those records in memory, which `text`
  // replaces.
  QString superseded;
};

class TJournal {
 public:
  using TNotice = std::function<void(const QString& text)>;

  // `written` (optional) is called on the journal's thread after each round
  // that wrote records into the local journal.
  TJournal(TJournalSetup setup, TNotice warning, std::function<void()> written = {});
  // Close(), when not done yet.
  ~TJournal();
  // Writes what it was given, as far as it can, spools what it cannot, and
  // ends its threads (the sender's last round waited for at most
  // SharedSendTimeoutS). Then no more warnings come.
  const TJournalEnd& Close();

  // Whether a journal of this process left its sender waiting on a shared
  // journal that did not answer. That thread may still be inside the database
  // driver: the process must then end without tearing the application down
  // (which unloads the driver under it), by std::_Exit once its output is
  // flushed; EndWithoutTearDown does that. Its records wait in the local
  // journal, marked unsent.
  static bool SenderLeftBehind();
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
  struct TSender;
  void Work();
  // Asks the sender for a round; false without a sender thread.
  bool KickSender();
  // The last round before the journal goes, waited for at most SendTimeout.
  void EndSender();
  // Without a thread of its own (the process at its thread limit), each
  // record is written by the thread that adds it, one at a time.
  void WriteOnCallersThread(TRunRecord record);
  enum class TProblem { LocalWrite, Send, Kept, Lost, Count };
  void Warn(TProblem kind, const QString& text);
  // The kind is fine again: its next failure is news.
  void Recovered(TProblem kind);
  // Spools records no local write took (from the journal's end), because of
  // `cause`; the files of `claim` go once their records are spooled again.
  void Keep(std::vector<TRunRecord> records, const QString& cause, TSpoolClaim* claim);
  // How much longer a write may wait for a file another program keeps
  // locked: a round's whole busy time-out, cut to what is left of the end's
  // wait once the journal is closing.
  int LockWaitLeftMs(std::chrono::steady_clock::time_point roundStarted) const;

  const TJournalSetup setup_;
  const TNotice warning_;
  const std::function<void()> written_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TRunRecord> queue_;
  int held_ = 0;
  bool warned_[int(TProblem::Count)] = {};
  QString localWarning_;  // the last LocalWrite warning given
  bool closed_ = false;
  TJournalEnd end_;
  bool ending_ = false;
  std::chrono::steady_clock::time_point endBy_;  // from Close(): the end's lock wait
  quint64 flushWanted_ = 0;
  quint64 flushDone_ = 0;
  std::thread thread_;
  std::shared_ptr<TSender> sender_;  // none without a shared journal
  std::mutex inlineWriting_;
  std::vector<TRunRecord> inlineHeld_;
  QString inlineCause_;  // why inlineHeld_ were not written
};

// The status, returned as it is, or the process ended at once with it when a
// journal left its sender behind (TJournal::SenderLeftBehind()).
int EndWithoutTearDown(int status);
