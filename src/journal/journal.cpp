#include "journal/journal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "journal/journal_spool.h"
#include "journal/local_journal.h"
#include "journal/shared_journal.h"

namespace {

// How often held records, or records waiting for the server, are tried again
// while no new record comes.
constexpr auto RetryInterval = std::chrono::seconds(15);

// A round waits as long for another writer's lock as a connection's busy
// time-out: nobody waits for a round while the program runs.
constexpr auto RoundLockWait = std::chrono::seconds(10);
// At a program's end the last records wait at most this long, in all, for a
// file another program keeps locked, and then go to the spool. Writers hold
// the lock for a transaction of milliseconds (a checkpoint of the write-ahead
// log a few hundred on a slow disk); a lock held longer is someone's open
// transaction, which no wait of a program's end outlasts. It is the same
// bound the end gives the shared journal (SharedSendTimeoutS).
constexpr auto EndLockWait = std::chrono::seconds(2);

const QString HeldWarning = QStringLiteral(
    "journal: %1; the run's record is kept in memory and written when the journal can be written "
    "again");
const QString UnsentWarning = QStringLiteral(
    "journal: %1; the records wait in the local journal and are sent at the next run's end or by "
    "vardel-cli journal --sync");

std::atomic<bool> senderLeftBehind{false};

}  // namespace

// The sending stage. It is shared with its thread, so that a thread left
// behind at the journal's end (a server that does not answer) still has it;
// once the journal has gone (`abandoned`), the thread tells nobody anything.
struct TJournal::TSender {
  TJournalUrl url;
  QString localPath;
  std::function<void(bool failed, const QString&)> report;  // called under `mutex`
  std::mutex mutex;
  std::condition_variable changed;
  quint64 wanted = 0;  // rounds asked for
  quint64 done = 0;    // rounds finished
  bool ending = false;
  bool abandoned = false;
  std::thread thread;

  void Work() {
    TLocalJournal local(localPath);
    bool failed = false;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      const auto asked = [&] { return wanted > done || ending; };
      if (failed)
        changed.wait_for(lock, RetryInterval, asked);
      else
        changed.wait(lock, asked);
      if (ending && wanted <= done) break;
      const quint64 round = wanted;
      lock.unlock();
      QString error;
      failed = !SendWaitingRecords(local, url, &error).has_value();
      lock.lock();
      if (!abandoned && report) report(failed, UnsentWarning.arg(error));
      // A server that has just refused takes no other round before the retry:
      // the records written meanwhile wait with the others.
      done = failed ? wanted : round;
      changed.notify_all();
      if (ending && wanted <= done) break;
    }
  }
};

TJournalSetup UserJournalSetup(QString* problem) {
  TJournalSetup setup;
  setup.localPath = DefaultLocalJournalPath();
  setup.shared = SharedJournalUrl(problem);
  return setup;
}

TJournal::TJournal(TJournalSetup setup, TNotice warning, std::function<void()> written)
    : setup_(std::move(setup)), warning_(std::move(warning)), written_(std::move(written)) {
  if (setup_.shared) {
    auto sender = std::make_shared<TSender>();
    sender->url = *setup_.shared;
    sender->localPath = setup_.localPath;
    sender->report = [this](bool failed, const QString& text) {
      if (failed)
        Warn(TProblem::Send, text);
      else
        Recovered(TProblem::Send);
    };
    try {
      sender->thread = std::thread([sender] { sender->Work(); });
      sender_ = std::move(sender);
    } catch (const std::system_error&) {
      // Without a thread to send, the writing thread sends itself.
    }
  }
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // A journal must never end the program: the runs write their records
    // themselves instead.
  }
}

TJournal::~TJournal() { Close(); }

bool TJournal::SenderLeftBehind() { return senderLeftBehind; }

int EndWithoutTearDown(int status) {
  if (!TJournal::SenderLeftBehind()) return status;
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

const TJournalEnd& TJournal::Close() {
  if (closed_) return end_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    endBy_ = std::chrono::steady_clock::now() + EndLockWait;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  EndSender();
  {
    std::lock_guard<std::mutex> writing(inlineWriting_);
    if (!inlineHeld_.empty()) Keep(std::move(inlineHeld_), inlineCause_, nullptr);
    inlineHeld_.clear();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  return end_;
}

int TJournal::LockWaitLeftMs(std::chrono::steady_clock::time_point roundStarted) const {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  auto left = std::chrono::duration_cast<milliseconds>(roundStarted + RoundLockWait - now);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) left = std::min(left, std::chrono::duration_cast<milliseconds>(endBy_ - now));
  return int(left.count());
}

void TJournal::Keep(std::vector<TRunRecord> records, const QString& cause, TSpoolClaim* claim) {
  QString error;
  const QString where = SpoolRecords(setup_.localPath, records, &error);
  int lost = int(records.size());
  if (!where.isEmpty()) {
    if (claim) claim->Release();
  } else if (claim) {
    // The claimed files keep their records for the next claim: only the
    // records that were in memory alone are lost.
    for (const TRunRecord& record : records)
      if (claim->Ids().contains(record.id)) --lost;
  }
  // Why the journal did not take them: the same every run, until mended.
  const QString why = cause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(cause);
  QString text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    end_.superseded = localWarning_;
    if (!cause.isEmpty()) end_.cause = cause;
    if (where.isEmpty()) {
      if (lost == 0) return;
      end_.lost += lost;
      end_.error = error;
      end_.text = text = QStringLiteral(
                             "journal: %1 run records could not be written into %2 nor kept in a "
                             "file and are lost (%3)")
                             .arg(end_.lost)
                             .arg(setup_.localPath, error) +
                         why;
    } else {
      end_.kept += int(records.size());
      end_.where = where;
      end_.text = text = QStringLiteral(
                             "journal: %1 run records could not be written into %2; they are kept "
                             "in %3 and the next run writes them into the journal")
                             .arg(end_.kept)
                             .arg(setup_.localPath, where) +
                         why;
    }
  }
  Warn(where.isEmpty() ? TProblem::Lost : TProblem::Kept, text);
}

bool TJournal::KickSender() {
  if (!sender_) return false;
  std::lock_guard<std::mutex> lock(sender_->mutex);
  ++sender_->wanted;
  sender_->changed.notify_all();
  return true;
}

void TJournal::EndSender() {
  if (!sender_) return;
  std::unique_lock<std::mutex> lock(sender_->mutex);
  const quint64 last = ++sender_->wanted;
  sender_->ending = true;
  sender_->changed.notify_all();
  const bool answered = sender_->changed.wait_for(lock, std::chrono::seconds(SharedSendTimeoutS),
                                                  [&] { return sender_->done >= last; });
  if (answered) {
    lock.unlock();
    sender_->thread.join();
    return;
  }
  // The server takes longer than a process's end may wait: the records stay
  // marked unsent and go with the next run or --sync.
  sender_->abandoned = true;
  sender_->thread.detach();
  senderLeftBehind = true;
  lock.unlock();
  Warn(TProblem::Send,
       UnsentWarning.arg(QStringLiteral("the shared journal %1 did not answer within %2 s")
                             .arg(setup_.shared->Text())
                             .arg(SharedSendTimeoutS)));
}

void TJournal::Add(TRunRecord record) {
  if (!thread_.joinable()) return WriteOnCallersThread(std::move(record));
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(record));
  changed_.notify_all();
}

void TJournal::Flush() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const quint64 wanted = ++flushWanted_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return flushDone_ >= wanted; });
}

int TJournal::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void TJournal::Warn(TProblem kind, const QString& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || warned_[int(kind)]) return;
    warned_[int(kind)] = true;
    if (kind == TProblem::LocalWrite) localWarning_ = text;
  }
  if (warning_) warning_(text);
}

void TJournal::Recovered(TProblem kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  warned_[int(kind)] = false;
}

void TJournal::WriteOnCallersThread(TRunRecord record) {
  std::lock_guard<std::mutex> writing(inlineWriting_);
  inlineHeld_.push_back(std::move(record));
  // A connection of this call's own: the callers may be different threads.
  TLocalJournal local(setup_.localPath);
  if (!local.Insert(inlineHeld_, setup_.shared.has_value())) {
    inlineCause_ = local.Error();
    Warn(TProblem::LocalWrite, HeldWarning.arg(local.Error()));
  } else {
    Recovered(TProblem::LocalWrite);
    inlineHeld_.clear();
    if (written_) written_();
    QString error;
    if (setup_.shared && !KickSender() && !SendWaitingRecords(local, *setup_.shared, &error))
      Warn(TProblem::Send, UnsentWarning.arg(error));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = int(inlineHeld_.size());
}

// Each round takes every record that came, writes them locally in one
// transaction, then sends whatever waits for the shared journal.
void TJournal::Work() {
  TLocalJournal local(setup_.localPath);
  auto roundStarted = std::chrono::steady_clock::now();
  local.SetLockWait([&] { return LockWaitLeftMs(roundStarted); });
  // Records taken from spool files: the files go only once their records are
  // written, so that a process killed meanwhile loses none of them.
  TSpoolClaim claim;
  QString cause;  // why the last write failed
  std::vector<TRunRecord> held;
  bool unsent = false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const bool retry = !held.empty() || unsent;
    const auto ready = [&] { return !queue_.empty() || ending_ || flushWanted_ > flushDone_; };
    if (retry)
      changed_.wait_for(lock, RetryInterval, ready);
    else
      changed_.wait(lock, ready);
    const quint64 round = flushWanted_;
    const bool last = ending_;
    const bool fresh = !queue_.empty();
    while (!queue_.empty()) {
      held.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();

    bool wrote = false;
    if (fresh) {
      // What an earlier program had to spool goes with this write.
      for (TRunRecord& record : claim.Take(setup_.localPath)) held.push_back(std::move(record));
    }
    if (!held.empty()) {
      roundStarted = std::chrono::steady_clock::now();
      if (local.Insert(held, setup_.shared.has_value())) {
        held.clear();
        claim.Release();
        cause.clear();
        wrote = true;
        unsent = setup_.shared.has_value();
        Recovered(TProblem::LocalWrite);
      } else {
        cause = local.Error();
        Warn(TProblem::LocalWrite, HeldWarning.arg(local.Error()));
      }
    }
    if (wrote && written_) written_();
    if (setup_.shared && held.empty() && (unsent || fresh)) {
      if (KickSender()) {
        unsent = false;
      } else {
        QString error;
        unsent = !SendWaitingRecords(local, *setup_.shared, &error).has_value();
        if (unsent) Warn(TProblem::Send, UnsentWarning.arg(error));
      }
    }

    lock.lock();
    held_ = int(held.size());
    flushDone_ = round;
    changed_.notify_all();
    if (last && queue_.empty()) break;
  }
  lock.unlock();
  if (!held.empty()) Keep(std::move(held), cause, &claim);
}
