#pragma once
// The journal's records as text: a table to read, JSON Lines for programs,
// CSV for a spreadsheet.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

#include "journal/run_record.h"

// One JSON object with the record's fields in their order; "log" only when
// withLog. Ends without a newline.
QByteArray JsonLine(const TRunRecord& record, bool withLog);
// An archive's line (shared_archive.h): a record's values as the server
// holds them, the fields in their order and then its chain (chain_seq,
// chain_prev, chain_digest); an invalid QVariant for null, else a QString,
// qint64 or bool by the field's kind. Written as JsonLine writes the fields,
// the log included, so that a record written by a station gives the line its
// listing gives, and its chain after it.
constexpr int ArchiveValueCount = RecordFieldCount + 3;
QByteArray ArchiveJsonLine(const QVariantList& values);
// The values of such a line: every field and the chain's three there, each
// of its kind, null only where the field may be; none with `why` otherwise.
std::optional<QVariantList> ArchiveValuesFromLine(const QByteArray& line, QString* why);

// A CSV cell (RFC 4180): quoted when it holds a comma, a quote or a line
// break. A text that begins with "=", "+", "-", "@", a tab or a carriage
// return gets a leading "'", so that a spreadsheet never takes a file name or
// a device's text for a formula; numbers and booleans are written bare, an
// empty value as an empty cell.
QString CsvCell(const QVariant& value);
// Cells joined by commas, ended by CRLF.
QString CsvLine(const QStringList& cells);
// The header line and one line a record; "log" only when withLog.
QString CsvHeader(bool withLog);
QString CsvRecord(const TRunRecord& record, bool withLog);

// A table to read: a header and one line a record, columns aligned.
QStringList TableLines(const std::vector<TRunRecord>& records);
// The same table a line at a time, for records that are not all at hand:
// the header's cells and a record's, each line's columns padded to `widths`
// (the widest cell of each column, header included).
QStringList TableHeader();
QStringList TableCells(const TRunRecord& record);
QString TableLine(const QStringList& cells, const std::vector<int>& widths);
// A unit's or a work order's history as a table: each run's time, station,
// operator, image, digest, outcome, code and confirmation; the unit's serial
// too when `withSerial` (an order's runs), the work order when not.
QStringList HistoryHeader(bool withSerial);
QStringList HistoryCells(const TRunRecord& record, bool withSerial);

// What to list, newest first. Dates are UTC stamps in the records' form.
struct TJournalFilter {
  QString since;  // started at or after
  QString until;  // started before
  QString target;
  QString station;
  // The window's filter: part of the target or of the image path, and of
  // the unit's serial or the work order where the journal keeps them; with
  // textWhole, exactly the serial or the work order instead (which their
  // indexes answer at once, where a part is looked for in every row).
  QString text;
  bool textWhole = false;
  QString unitSerial;        // only this unit's runs (exactly this serial)
  QString workOrder;         // only this work order's runs
  bool failedOnly = false;   // every outcome but succeeded
  QStringList outcomes;      // only these outcomes (a chart's bar); empty: any
  std::optional<int> code;   // only this run code (a chart's bar)
  int limit = -1;            // -1: all
  bool oldestFirst = false;  // in time order instead (a unit's history); no paging
  // Keyset paging: only the rows after this one in the list's order (a page
  // goes on from the last row of the one before). Empty: from the newest.
  QString afterStarted;
  QString afterId;
};

// The SELECT of `columns` for a filter, newest first, every value bound
// (one "?" each), in the journal's dialect. `withUnit`: the journal has the
// unit's columns (TJournalStore::HasUnitFields); without them the text is
// not looked for in them, and a filter by serial or order is the caller's
// to refuse.
struct TJournalSelect {
  QString sql;
  QVariantList values;
};
TJournalSelect JournalSelect(const TJournalFilter& filter, const TStoreDialect& dialect,
                             const QString& columns, bool withUnit = true);
// The count of the filter's records, its limit and order left out.
TJournalSelect JournalCount(const TJournalFilter& filter, const TStoreDialect& dialect,
                            bool withUnit = true);
// The filter's conditions alone (to be joined by AND) and their values in
// order: JournalSelect's, for a statement of another shape (the summaries).
struct TJournalConditions {
  QStringList where;
  QVariantList values;
};
TJournalConditions JournalConditions(const TJournalFilter& filter, const TStoreDialect& dialect,
                                     bool withUnit = true);
// Whether the filter needs the unit's columns, which a shared journal older
// than UnitFieldsSharedSchema lacks.
bool NeedsUnitFields(const TJournalFilter& filter);

// "2024-05-01" or an ISO 8601 date and time (UTC when it names no zone) as a
// bound in the records' form. A day given alone reaches to the day's end when
// `endOfDay`. Empty when the text is neither.
QString DateBound(const QString& text, bool endOfDay);
