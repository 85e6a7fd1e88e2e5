#pragma once
// Which journal a program reads, and the reads the journal window makes.
//
// The policy: the shared journal while it answers, else the local one, saying
// why (the fallback). A shared journal that did not answer is asked again
// only after a pause, so that a window's typing does not wait for its
// time-out at every key. The releases live in the journal in force instead:
// the shared one whenever there is one, never the local one in its place.
// One class holds both, for the journal window's reader thread and for
// `vardel-cli journal`, `release` and the runs' released-only check alike;
// every summary it reads is bounded as Summarize() bounds it.
//
// The window reads a page at a time: the columns of a table without the
// runs' logs (a log is read by its run's id when it is opened), newest first
// and continued from the last row shown (keyset paging).
//
// A reader is one set of connections and belongs to the thread that made it
// (Qt SQL connections are per thread).

#include <QIODevice>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_summary.h"
#include "journal/journal_url.h"
#include "journal/released_images.h"

class TJournalStore;
class TLocalJournal;
class TSharedJournal;

// Rows per page: a few screens of the table.
constexpr int JournalPageRows = 200;
// How long a shared journal that could not be read is left alone, in ms.
constexpr qint64 SharedRetryMs = 15000;

struct TJournalSource {
  QString localPath;
  std::optional<TJournalUrl> shared;  // none: the local journal
};

// This user's: the default local journal and the shared journal in force;
// none, with the URL's error, when the one in force does not parse.
std::optional<TJournalSource> UserJournalSource(QString* error);

// One row as the window's table shows it; `id` is its key with `started`.
struct TJournalRow {
  QString started, station, target, outcome;
  QVariant code;  // invalid for none
  QString imagePath, id;
  QString imageSha256, typeCode;
  // Whether the image is released for the run's type, as the journal the row
  // came from knows it; none for a run without an image, or when the
  // journal's releases cannot be read. Once this station trusts a key, by
  // the rule the runs keep to: Released only when a trusted key signed the
  // run's exact image for its type and no withdrawal signed with one names
  // it since; unsigned releases count for nothing.
  std::optional<TReleaseState> release;
  qint64 imageSize = 0;
  // The key whose signature releases it (its label, else its shown
  // fingerprint); empty while no key is trusted.
  QString signedBy;
  QString unitSerial;  // empty for none
};

struct TJournalPage {
  quint64 generation = 0;  // the query it answers
  bool append = false;     // goes on from the rows shown
  std::vector<TJournalRow> rows;
  bool more = false;    // a further page follows
  bool shared = false;  // read from the shared journal
  // The filter's text was a whole serial or work order, and the rows are its
  // runs: the further pages are read so (TJournalFilter::textWhole).
  bool textWhole = false;
  QString fallback;  // why the shared journal was not read; the rows are the local one's
  QString error;     // why nothing could be read
};

// The charts' figures: the runs by hour or day and the failed ones by code,
// for one request (`ticket`). `error` when they could not be read.
struct TJournalSummary {
  quint64 ticket = 0;
  TSummaryBy by = TSummaryBy::Day;
  std::vector<TSummaryRow> times;
  std::vector<TSummaryRow> codes;
  QString error;
};

// How a read of one journal went.
enum class TReadEnd {
  Done,
  Failed,  // nothing was given: the other journal may be read instead
  Broken,  // failed after giving part of what it read: no other journal may follow
};
// A read of one journal; on failure `error` says why, naming the journal.
using TStoreRead = std::function<TReadEnd(TJournalStore& journal, QString* error)>;

struct TReadResult {
  bool done = false;
  bool shared = false;  // the shared journal was read
  QString fallback;     // why the shared journal was not read; the local one was
  QString error;        // why the read failed
};

class TJournalReader {
 public:
  explicit TJournalReader(TJournalSource source);
  ~TJournalReader();
  TJournalReader(const TJournalReader&) = delete;
  TJournalReader& operator=(const TJournalReader&) = delete;

  const TJournalSource& Source() const { return source_; }
  TLocalJournal& Local() { return *local_; }

  // ---- the policy ----

  // `read` on the shared journal while it answers, else on the local one.
  // `fallingBack` is told why before the local journal is read in its place.
  TReadResult Read(const TStoreRead& read,
                   const std::function<void(const QString& why)>& fallingBack = {});
  // `read` on the journal that `shared` names, none in its place: the log or
  // the export of rows shown from it. A shared journal that does not answer
  // fails the read.
  TReadResult ReadFrom(bool shared, const TStoreRead& read);
  // The summary Read() finds.
  std::optional<std::vector<TSummaryRow>> Summary(
      const TJournalFilter& filter, TSummaryBy by, TReadResult* result,
      const std::function<void(const QString& why)>& fallingBack = {});

  // The shared journal in force, not opened here; none without one.
  TSharedJournal* SharedInForce();
  // The journal releases live in: the shared one when there is one, else the
  // local one.
  TJournalStore& InForce();

  // ---- the window's reads ----

  // One page of the filter's rows; the filter's after-key continues a list.
  TJournalPage ReadPage(TJournalFilter filter, int rows = JournalPageRows);
  // A run's log, by its id, from the journal its row came from. Empty when
  // the run has none or cannot be read.
  QString ReadLog(const QString& id, bool shared);
  // The charts' figures for `filter`, from the journal the pages come from;
  // from a shared journal's counts, without the times (none shows them).
  TJournalSummary ReadSummary(const TJournalFilter& filter, TSummaryBy by);
  // Every row of the filter as CSV (the record's fields without the log,
  // newest first), streamed into `file` a row at a time. `progress` is told
  // the rows written and the rows to write now and then; `cancel` stops it.
  // False with `error` on a failure; true when cancelled (nothing more is
  // written). `shared` chooses the journal as the rows shown came from.
  bool WriteCsv(const TJournalFilter& filter, bool shared, QIODevice& file,
                const std::atomic<bool>& cancel,
                const std::function<void(qint64 done, qint64 total)>& progress, QString* error);

 private:
  // The shared journal's connection, open; none (with the reason) when it
  // cannot be had, or in the pause after it could not.
  TSharedJournal* Shared(QString* why);
  // A read that failed on the shared journal (it timed out, or the server
  // went): the connection is dropped and the server asked again only after
  // the pause. `why` names the journal.
  void SharedFailed(const QString& why);

  TJournalSource source_;
  std::unique_ptr<TLocalJournal> local_;
  std::unique_ptr<TSharedJournal> shared_;
  qint64 sharedFailedAt_ = -1;  // ms since epoch
  QString sharedFailure_;
};
