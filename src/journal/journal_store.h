#pragma once
// What the local (SQLite) and the shared (PostgreSQL) journal have in common:
// each is a store of run records over one Qt SQL connection, with a dialect
// of its own that spells every statement the rest of the journal builds
// (the records, the summaries, the releases, the window's pages). Nothing
// outside the two stores asks which of them it has.
//
// A store belongs to the thread that made it (Qt SQL connections are per
// thread).

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "journal/journal_format.h"
#include "journal/run_record.h"

class QSqlError;
class QSqlQuery;

// One record from the current row of a query that selected
// RecordSelectList(dialect, withLog); without the log, the record's log stays
// empty.
TRunRecord RecordFromQuery(const QSqlQuery& query, bool withLog = true);
// A driver's error on one line, for a message; "unknown error" when it says nothing.
QString SqlErrorText(const QSqlError& error);

class TJournalStore;

// Why a journal without the unit's columns (HasUnitFields() false) cannot
// answer a question about units, serials, operators or work orders, and
// what brings it up to date; it names the journal.
QString UnitFieldsMissing(const TJournalStore& journal);

class TJournalStore {
 public:
  virtual ~TJournalStore() = default;

  // How this journal spells its statements.
  virtual const TStoreDialect& Dialect() const = 0;
  // Where it is, as messages name it: the file's path or the URL's text.
  virtual QString Where() const = 0;
  // False with Error() when it cannot be read. A local journal whose file is
  // not there yet reads as an empty one (Present() false).
  virtual bool OpenForReading() = 0;
  // The local journal's folder, file and schema made; the shared journal
  // connected with its schema checked. False with Error().
  virtual bool OpenForWriting() = 0;
  // After an open: whether there is a database to read.
  virtual bool Present() const = 0;
  // The open connection, on this thread.
  virtual QSqlDatabase Database() const = 0;
  // The last error, naming the journal.
  virtual const QString& Error() const = 0;
  // A statement's failure as this journal names it: "cannot read PATH: why"
  // or "the shared journal URL: why".
  virtual QString ReadFailure(const QString& why) const = 0;
  // Whether the table is there: a shared journal may have a schema older than
  // a table (the local one brings its schema up to date when opened for
  // writing). None with `why`.
  virtual std::optional<bool> HasTable(const QString& table, QString* why) = 0;
  // `statements` with each statement's time bounded by `seconds` where the
  // database can bound it (the shared journal; a local file answers). False
  // with `why` when the bound could not be set or `statements` failed.
  virtual bool WithStatementLimit(int seconds, const std::function<bool(QString* why)>& statements,
                                  QString* why) = 0;
  // After an open: whether the records' table has the unit's columns (a
  // shared journal not yet brought up to date has not; its records read
  // with those fields null).
  virtual bool HasUnitFields() const { return true; }
  // After an open: whether the database keeps the summaries' counts
  // (run_counts.h) and this role may read them.
  virtual bool HasCounts() { return false; }

  // The filter's records, newest first, handed to `each` one at a time as
  // they are read, none kept; the log only when `withLog`. False with
  // Error().
  bool Select(const TJournalFilter& filter, bool withLog,
              const std::function<void(const TRunRecord&)>& each);
  std::optional<std::vector<TRunRecord>> Select(const TJournalFilter& filter);
  // The same while `each` returns true, on an open store; a failure of the
  // statement or of a row read is `why`, as the driver says it.
  bool SelectWhile(const TJournalFilter& filter, bool withLog,
                   const std::function<bool(const TRunRecord&)>& each, QString* why);
  // How many records the filter's conditions hold (its limit left out), on
  // an open store; none with `why`.
  std::optional<qint64> Count(const TJournalFilter& filter, QString* why);
  // A run's log by its id, on an open store: empty when the run has none;
  // none with `why`.
  std::optional<QString> Log(const QString& id, QString* why);
  // Any statement of this journal's, on an open store: each row to `each`
  // while it returns true. False with `why`; a failed row read too when
  // `endChecked`.
  bool Query(const TJournalSelect& select, const std::function<bool(const QSqlQuery&)>& each,
             QString* why, bool endChecked = false);

 protected:
  // Records a read's failure (Error() becomes ReadFailure(why)) and closes
  // the connection; false.
  virtual bool FailRead(const QString& why) = 0;
};
