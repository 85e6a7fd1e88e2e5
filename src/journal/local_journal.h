#pragma once
// The journal on this computer: one SQLite file through Qt SQL, in WAL mode
// with a busy time-out, so the window, vardel-cli and a fleet's many runs can
// write at once. Its schema carries a version; an older file is brought up to
// date when it is opened for writing.
//
// An object is one connection and belongs to the thread that made it (Qt SQL
// connections are per thread); every object has a connection name of its own.

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "journal/journal_format.h"
#include "journal/run_record.h"

// <XDG_DATA_HOME or ~/.local/share>/Telmar/Vardel/journal.sqlite
QString DefaultLocalJournalPath();

// The schema this program writes. Version 1 had no mark for records waiting
// to be sent to a shared journal, version 2 no indexes for the summaries,
// version 3 no released images.
constexpr int LocalSchemaVersion = 5;

class TLocalJournal {
 public:
  explicit TLocalJournal(QString path);
  ~TLocalJournal();
  TLocalJournal(const TLocalJournal&) = delete;
  TLocalJournal& operator=(const TLocalJournal&) = delete;

  const QString& Path() const { return path_; }
  // The last error: which file and what SQLite said.
  const QString& Error() const { return error_; }

  // For writing: the folder and file are made, the schema created or brought
  // up to date. False with Error() when that cannot be done.
  bool OpenForWriting();
  // For reading: false with Error() when the file is there but cannot be
  // read; a missing file reads as an empty journal (Exists() false). A file
  // whose side files cannot be made (a read-only disk) is read as it is.
  bool OpenForReading();
  bool Exists() const;

  // Writes the records in one transaction; `toSend` marks them as waiting
  // for the shared journal. A record already there is left as it is.
  bool Insert(const std::vector<TRunRecord>& records, bool toSend);
  // How long Insert waits while another program holds the file locked:
  // `remainingMs` is asked before each try and while the file stays locked,
  // and the wait ends when it gives 0 or less (so its owner can cut a wait
  // short). Without it, each statement waits the connection's busy time-out.
  void SetLockWait(std::function<int()> remainingMs);
  std::optional<std::vector<TRunRecord>> Select(const TJournalFilter& filter);
  // The same records handed to `each` one at a time as they are read, none
  // kept; the log is read only when `withLog` (it is most of a record). False
  // with Error() when the journal cannot be read.
  bool Select(const TJournalFilter& filter, bool withLog,
              const std::function<void(const TRunRecord&)>& each);
  // The records waiting to be sent, oldest first.
  std::optional<std::vector<TRunRecord>> Unsent(int limit);
  bool MarkSent(const QStringList& ids);
  std::optional<int> UnsentCount();

  // The open connection, for a model over it on this thread.
  QSqlDatabase Database() const;

 private:
  bool Open(bool readOnly, bool immutable);
  bool Fail(const QString& what, const QString& why);
  // The same for a driver's error, noting whether the file was locked.
  bool Fail(const QString& what, const QSqlError& error);
  bool TryInsert(const std::vector<TRunRecord>& records, bool toSend);
  void SetBusyTimeout(int ms);
  void KeepPrivate() const;
  bool PrepareSchema();
  void Close();

  QString path_;
  QString connection_;
  QString error_;
  bool open_ = false;
  bool locked_ = false;  // the last failure was another program's lock
  std::function<int()> lockWait_;
  int busyTimeoutMs_;
};

// The SELECT list of the record's fields, in their order (the column "user"
// quoted, which PostgreSQL keeps for itself).
QString RecordColumns(bool withLog = true);
// One record from the current row of a query that selected
// RecordColumns(withLog); without the log, the record's log stays empty.
class QSqlQuery;
TRunRecord RecordFromQuery(const QSqlQuery& query, bool withLog = true);
// A driver's error on one line, for a message; "unknown error" when it says nothing.
QString SqlErrorText(const QSqlError& error);
// A unique name for a Qt SQL connection.
QString NewConnectionName(const QString& kind);
