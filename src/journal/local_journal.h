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
#include "journal/journal_store.h"
#include "journal/run_record.h"

// <XDG_DATA_HOME or ~/.local/share>/Telmar/Vardel/journal.sqlite
QString DefaultLocalJournalPath();

// The schema this program writes. Version 1 had no mark for records waiting
// to be sent to a shared journal, version 2 no indexes for the summaries,
// version 3 no released images, version 5 no chain of records, version 6 no
// signed releases.
constexpr int LocalSchemaVersion = 8;

class TLocalJournal : public TJournalStore {
 public:
  explicit TLocalJournal(QString path);
  ~TLocalJournal() override;
  TLocalJournal(const TLocalJournal&) = delete;
  TLocalJournal& operator=(const TLocalJournal&) = delete;

  // SQLite's spelling: the stamps are text in the records' form.
  static const TStoreDialect& SqlDialect();
  const TStoreDialect& Dialect() const override { return SqlDialect(); }

  const QString& Path() const { return path_; }
  QString Where() const override { return path_; }
  // The last error: which file and what SQLite said.
  const QString& Error() const override { return error_; }

  // For writing: the folder and file are made, the schema created or brought
  // up to date. False with Error() when that cannot be done.
  bool OpenForWriting() override;
  // For reading: false with Error() when the file is there but cannot be
  // read; a missing file reads as an empty journal (Exists() false). A file
  // whose side files cannot be made (a read-only disk) is read as it is.
  bool OpenForReading() override;
  bool Exists() const;
  bool Present() const override { return open_; }
  // A file of an older version is read as it is (a read never brings it up
  // to date): whether its runs have the unit's columns yet.
  bool HasUnitFields() const override;
  QString ReadFailure(const QString& why) const override;
  // Every table is there once the journal was opened for writing.
  std::optional<bool> HasTable(const QString& table, QString* why) override;
  // A local file answers: its statements need no bound.
  bool WithStatementLimit(int seconds, const std::function<bool(QString* why)>& statements,
                          QString* why) override;

  // Writes the records in one transaction; `toSend` marks them as waiting
  // for the shared journal. A record already there is left as it is.
  bool Insert(const std::vector<TRunRecord>& records, bool toSend);
  // How long Insert waits while another program holds the file locked:
  // `remainingMs` is asked before each try and while the file stays locked,
  // and the wait ends when it gives 0 or less (so its owner can cut a wait
  // short). Without it, each statement waits the connection's busy time-out.
  void SetLockWait(std::function<int()> remainingMs);
  // The records waiting to be sent, oldest first.
  std::optional<std::vector<TRunRecord>> Unsent(int limit);
  bool MarkSent(const QStringList& ids);
  std::optional<int> UnsentCount();

  // The open connection, for a model over it on this thread.
  QSqlDatabase Database() const override;

 protected:
  bool FailRead(const QString& why) override;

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
  mutable std::optional<bool> unitColumns_;  // found after an open
  bool locked_ = false;                      // the last failure was another program's lock
  std::function<int()> lockWait_;
  int busyTimeoutMs_;
};

// A unique name for a Qt SQL connection.
QString NewConnectionName(const QString& kind);
