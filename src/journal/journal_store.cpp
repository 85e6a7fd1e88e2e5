/*
 * Runs the journal's queries and turns their rows into records, counts and log texts. The reads
 * all go through Query(), which prepares, binds and steps one statement and hands each row to a
 * callback; the store's dialect shapes the SQL. Select() opens the store first and passes a
 * failure to FailRead(), while SelectWhile(), Count() and Log() use the connection as it stands
 * and give the reason in `why`.
 */
#include "journal/journal_store.h"

#include <QSqlError>
#include <QSqlQuery>

#include "journal/shared_journal.h"

QString SqlErrorText(const QSqlError& error) {
  QString text = error.text().trimmed();
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// Columns are matched by position, so the select list must keep the field order and be built with
// the same `withLog`. Without the log, every later field moves down one: the field at Log + 1 is
// read from column Log.
TRunRecord RecordFromQuery(const QSqlQuery& query, bool withLog) {
  TRunRecord record;
  int column = 0;
  for (int f = 0; f < RecordFieldCount; ++f) {
    if (!withLog && f == int(TRecordField::Log)) continue;
    SetFieldValue(record, f, query.isNull(column) ? QVariant() : query.value(column));
    ++column;
  }
  return record;
}

// Each statement ends before a failure closes the connection: a statement
// left over would be freed on a closed connection, which Qt reports on
// stderr ("Unable to free statement").
bool TJournalStore::Query(const TJournalSelect& select,
                          const std::function<bool(const QSqlQuery&)>& each, QString* why,
                          bool endChecked) {
  QSqlQuery query(Database());
  query.setForwardOnly(true);
  if (!query.prepare(select.sql)) {
    *why = SqlErrorText(query.lastError());
    return false;
  }
  for (const QVariant& value : select.values) query.addBindValue(value);
  if (!query.exec()) {
    *why = SqlErrorText(query.lastError());
    return false;
  }
  // A callback that returns false has what it needs: stopping early counts as success.
  while (query.next())
    if (!each(query)) return true;
  // next() returns false both after the last row and on a failed fetch; only the error tells them
  // apart.
  if (endChecked && query.lastError().isValid()) {
    *why = SqlErrorText(query.lastError());
    return false;
  }
  return true;
}

bool TJournalStore::Select(const TJournalFilter& filter, bool withLog,
                           const std::function<void(const TRunRecord&)>& each) {
  if (!OpenForReading()) return false;
  // A journal that is not there reads as an empty one: success, with no call to `each`.
  if (!Present()) return true;
  QString why;
  const bool read = Query(
      JournalSelect(filter, Dialect(), RecordSelectList(Dialect(), withLog, HasUnitFields()),
                    HasUnitFields()),
      [&](const QSqlQuery& query) {
        each(RecordFromQuery(query, withLog));
        return true;
      },
      &why);
  return read || FailRead(why);
}

// Rows gathered before a failure are dropped; an empty list means that nothing matched.
std::optional<std::vector<TRunRecord>> TJournalStore::Select(const TJournalFilter& filter) {
  std::vector<TRunRecord> records;
  if (!Select(filter, true, [&records](const TRunRecord& record) { records.push_back(record); }))
    return std::nullopt;
  return records;
}

bool TJournalStore::SelectWhile(const TJournalFilter& filter, bool withLog,
                                const std::function<bool(const TRunRecord&)>& each, QString* why) {
  return Query(
      JournalSelect(filter, Dialect(), RecordSelectList(Dialect(), withLog, HasUnitFields()),
                    HasUnitFields()),
      [&](const QSqlQuery& query) { return each(RecordFromQuery(query, withLog)); }, why, true);
}

std::optional<qint64> TJournalStore::Count(const TJournalFilter& filter, QString* why) {
  qint64 count = 0;
  const bool read = Query(
      JournalCount(filter, Dialect(), HasUnitFields()),
      [&count](const QSqlQuery& query) {
        count = query.value(0).toLongLong();
        // The count is in the first row, so the read stops there.
        return false;
      },
      why);
  if (!read) return std::nullopt;
  return count;
}

std::optional<QString> TJournalStore::Log(const QString& id, QString* why) {
  const TStoreDialect& dialect = Dialect();
  std::optional<QString> log;
  const bool read = Query(
      {QStringLiteral("SELECT log FROM %1 WHERE id = %2").arg(dialect.runs, dialect.idParameter),
       {id}},
      [&log](const QSqlQuery& query) {
        log = query.value(0).toString();
        return false;
      },
      why);
  if (!read) return std::nullopt;
  // None means a failed read; an unknown id and a NULL log both give an empty string.
  return log.value_or(QString());
}

// Only words the reason; the caller must have found the fields missing.
QString UnitFieldsMissing(const TJournalStore& journal) {
  return journal.ReadFailure(
      QStringLiteral("its schema is older than version %1 and keeps no serials, operators or "
                     "work orders: bring it up to date with vardel-cli journal --init")
          .arg(UnitFieldsSharedSchema));
}
