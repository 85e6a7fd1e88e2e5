#pragma once
// The journal shared by many stations: a PostgreSQL database through Qt SQL
// (QPSQL). Records reach it from each station's local journal; the run's id
// is the key, so a record sent twice is kept once. Every value is bound, none
// is written into a statement's text.
//
// An ordinary connection checks the schema and never changes it, so a role
// granted only SELECT and INSERT on the journal's tables can use it; the one
// exception is a database without the journal's tables at all, where a role
// that may create them does. Making or upgrading the schema is otherwise the
// explicit step Init() (`vardel-cli journal --init`).
//
// Every wait is bounded: the connection by its time-out, each statement by
// statement_timeout and each lock by lock_timeout, so a stuck server or a
// session holding a lock costs a station seconds, never its runs.
//
// An object is one connection and belongs to the thread that made it.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_store.h"
#include "journal/journal_url.h"
#include "journal/run_record.h"
#include "journal/shared_months.h"

class QSqlDatabase;
class TLocalJournal;

// How long a connection attempt may take, in seconds.
constexpr int SharedConnectTimeoutS = 2;
// How long one statement may take, and how long a program's end waits for a
// round of sending, in seconds.
constexpr int SharedSendTimeoutS = 2;
// How long a statement may wait for a lock, in milliseconds.
constexpr int SharedLockTimeoutMs = 1000;
// The schema this program makes; it writes into any version from
// OldestWritableSharedSchema on.
constexpr int SharedSchemaVersion = 9;
// The first version whose runs carry their station's chain (record_chain.h).
constexpr int ChainedSharedSchema = 5;
// The first version whose runs carry the unit's fields (run_record.h).
constexpr int UnitFieldsSharedSchema = 7;
// The first version whose runs are laid out by month (shared_months.h).
constexpr int PartitionedSharedSchema = 8;
// The first version that keeps the summaries' counts (run_counts.h).
constexpr int CountedSharedSchema = 9;
constexpr int OldestWritableSharedSchema = 1;

class TSharedJournal : public TJournalStore {
 public:
  explicit TSharedJournal(const TJournalUrl& url);
  ~TSharedJournal() override;
  TSharedJournal(const TSharedJournal&) = delete;
  TSharedJournal& operator=(const TSharedJournal&) = delete;

  // Connects and checks the schema; makes it only when the database has none
  // and the role may.
  bool Open();
  // Connects and makes the schema, or brings an older one up to date (up to
  // `version`: a journal as an older release left it), and makes the months
  // ahead (shared_months.h); `progress` hears how a long step goes on. The
  // version it is at afterwards, or none with Error().
  std::optional<int> Init(const TSharedProgress& progress = {}, int version = SharedSchemaVersion);
  // After Open() or Init(): the schema's version.
  int Version() const { return version_; }
  bool Partitioned() const { return version_ >= PartitionedSharedSchema; }
  // After Open(): whether the role has every right a station uses (INSERT
  // and SELECT on the runs, SELECT on the schema version and, where the
  // schema has them, on the release rule's tables). False with Error()
  // naming what it lacks.
  bool CheckStationRights();
  const QString& Error() const override { return error_; }
  // Whether the last Open() or Init() got a connection: a failure after that
  // is the server's own answer (a right the role lacks, a schema it cannot
  // use), not a server that cannot be reached.
  bool Reached() const { return reached_; }
  // After Open(): whether the schema keeps the records' links.
  bool HasChain() const { return version_ >= ChainedSharedSchema; }
  // Whether its runs have the unit's columns (a schema from
  // UnitFieldsSharedSchema on has them).
  bool HasUnitFields() const override { return unitColumns_; }
  // Asked of the server once a connection: a role granted the runs alone
  // reads its summaries from them.
  bool HasCounts() override;

  // Every record in one transaction; records the server has already are left
  // as they are. The ids of the records sent.
  bool Insert(const std::vector<TRunRecord>& records);

  // PostgreSQL's spelling: ids and times in types of their own, read back as
  // text in the local journal's form.
  static const TStoreDialect& SqlDialect();
  const TStoreDialect& Dialect() const override { return SqlDialect(); }
  QString Where() const override { return url_.Text(); }
  // Both are Open(): reading and writing ask the same of the server.
  bool OpenForReading() override { return Open(); }
  bool OpenForWriting() override { return Open(); }
  bool Present() const override { return true; }
  QString ReadFailure(const QString& why) const override;
  std::optional<bool> HasTable(const QString& table, QString* why) override;
  // In a transaction of their own, only read and so rolled back, with
  // statement_timeout set for it alone.
  bool WithStatementLimit(int seconds, const std::function<bool(QString* why)>& statements,
                          QString* why) override;

  // The connection, for a statement of another part of the journal (the
  // summary) on this thread; open after Open().
  QSqlDatabase Database() const override;
  const TJournalUrl& Url() const { return url_; }

 protected:
  bool FailRead(const QString& why) override { return Fail(why); }

 private:
  bool Fail(const QString& why);
  bool Connect();
  bool CheckSchema();
  // Brings the schema up to `target`; `keepMonths`: and makes the months
  // ahead (--init).
  bool Migrate(const TSharedProgress& progress, int target, bool keepMonths);
  void Close();

  TJournalUrl url_;
  QString connection_;
  QString error_;
  bool open_ = false;
  bool reached_ = false;
  int version_ = 0;  // the schema's, as Open() or Init() found or left it
  bool unitColumns_ = false;
  std::optional<bool> countsReadable_;
};

// Sends the local journal's waiting records to the shared journal, oldest
// first, and marks them sent. The number sent, or none with the error.
std::optional<int> SendWaitingRecords(TLocalJournal& local, const TJournalUrl& url, QString* error);
