#pragma once
// How one journal's database spells what the journal's statements need. The
// local journal (TLocalJournal::SqlDialect()) and the shared one
// (TSharedJournal::SqlDialect()) each own one; every statement of the journal
// is built from it, never from a test of which journal it is.

#include <QString>

struct TStoreDialect {
  // The tables.
  QString runs;
  QString releasedImages;
  QString rules;
  // A bound stamp and a bound run id where the column has a type of its own.
  QString stampParameter;  // "?" or "CAST(? AS timestamptz)"
  QString idParameter;     // "?" or "CAST(? AS uuid)"
  // The function that finds a text inside another: > 0 when found.
  QString findFunction;  // instr (SQLite), strpos (PostgreSQL)
  // %1: a stamp column -> its text in the records' form (2024-05-01T10:20:30.123Z).
  QString stampText;
  // %1: a stamp column -> "2024-05-01T10:00" and "2024-05-01".
  QString hourOf;
  QString dayOf;
  // %1 ended, %2 started -> the milliseconds between, an integer.
  QString millisecondsOf;
  // %1: the code column -> its decimal text.
  QString codeText;
  // %1: a text column -> the same ordered by its bytes.
  QString byteOrder;
  // The runs have the day index (CreateLocalDayIndex): a summary by day reads
  // that index in its order and ranks each day's times there.
  bool dayIndexed = false;
  // Ids, stamps and truth values in types of their own (the record field's
  // sharedType): bound through a cast and read back as text. Otherwise every
  // column has the field's localType.
  bool typedColumns = false;
  // The signed withdrawals of released images: the shared journal's, and the
  // local journal's own and its copy of the shared one's.
  QString releaseWithdrawals;
};
