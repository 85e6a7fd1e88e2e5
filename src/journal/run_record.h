#pragma once
// One run attempt as the journal keeps it: who ran which image into which
// device, when, and how it ended. The field names are the journal's column
// names and the keys of its JSON output.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>
#include <vector>

#include "journal/store_dialect.h"
#include "programming/run_engine.h"

struct TRunRecord {
  QString id;       // a UUID made when the run began
  QString station;  // host name (VARDEL_STATION overrides it)
  QString user;     // login name
  QString program;  // "vardel" or "vardel-cli"
  QString version;
  QString started;  // UTC, ISO 8601 with milliseconds: 2024-05-01T10:20:30.123Z
  QString ended;
  QString transport;  // "lan" or "com"
  QString target;     // "192.168.1.20:2101", "COM3"
  QString device;     // the serial device path; null for LAN
  QString imagePath;
  qint64 imageSize = 0;
  QString imageSha256;  // hex of the bytes sent; null when no image was loaded
  QString typeLabel;    // null when the file check found no type
  QString typeCode;     // hex of the type code; null as the label
  bool override = false;
  QString outcome;  // succeeded, failed, stopped, no-echo-reply, not-started
  std::optional<int> code;
  QString stage;
  qint64 bytesAcknowledged = 0;
  int attempt = 1;
  QString log;  // the log lines as the panel showed them, joined by newlines
  // The unit the run was for, as its label or the operator gave it; who ran
  // it (the login name unless given) and the work order. Null when not given.
  QString unitSerial;
  QString operatorName;
  QString workOrder;
  // Whether the device was seen to start its new firmware after the run:
  // "confirmed" (with the seconds it took: "confirmed 3.2"), "unconfirmed",
  // or null when nobody asked.
  QString confirmation;
  // The record's place in its station's chain (record_chain.h), given when the
  // local journal writes it; none on a record written before the chain was
  // kept. Not a field of the listings.
  std::optional<qint64> chainSeq;
  QString chainPrev;
  QString chainDigest;
};

// The fields in their order: the columns, the CSV header, the JSON keys.
enum class TRecordField {
  Id,
  Station,
  User,
  Program,
  Version,
  Started,
  Ended,
  Transport,
  Target,
  Device,
  ImagePath,
  ImageSize,
  ImageSha256,
  TypeLabel,
  TypeCode,
  Override,
  Outcome,
  Code,
  Stage,
  BytesAcknowledged,
  Attempt,
  Log,
  // Added after the first schema: a shared journal not yet brought up to
  // date has no columns for these (UnitFieldsSharedSchema).
  UnitSerial,
  Operator,
  WorkOrder,
  Confirmation,
};
constexpr int RecordFieldCount = int(TRecordField::Confirmation) + 1;
constexpr int FirstUnitField = int(TRecordField::UnitSerial);
// Whether the field is one of the unit's, which older journals lack.
constexpr bool UnitField(int field) { return field >= FirstUnitField; }

// Each field is declared once, in Fields (run_record.cpp); both journals'
// tables, their column lists, the JSON and CSV and the window's table are
// made from that declaration, so a field added there reaches all of them.
enum class TFieldKind { Text, Integer, Boolean };
struct TFieldInfo {
  const char* name;
  TFieldKind kind;
  const char* localType;   // the column's type in the local (SQLite) journal
  const char* sharedType;  // and in the shared (PostgreSQL) one
  bool required;           // NOT NULL
  bool key;                // the primary key
  bool withLogOnly;        // left out of listings unless the log is asked for
  int windowColumn;        // its column in the window's table; -1: not shown there
  int windowHeader;        // the message number of that column's header; 0: none
};
const TFieldInfo& FieldInfo(int field);
// "id", "station", ... in order; without "log" unless withLog.
QStringList FieldNames(bool withLog = true);
// Whether a listing with or without the log holds the field.
bool FieldListed(int field, bool withLog);

// The generated SQL for either journal, in its dialect.
// CREATE TABLE for the record's fields.
QString RecordTableSql(const TStoreDialect& dialect, const QString& table);
// A column's name as SQL takes it ("user" is a word PostgreSQL keeps).
QString RecordColumnName(int field);
// Every column's name, quoted, in order: an INSERT's column list. Without
// the unit's fields unless withUnit (a journal that has no columns for them).
QString RecordInsertColumns(bool withUnit = true);
// An INSERT's placeholders, cast where the column is not text.
QString RecordInsertMarks(const TStoreDialect& dialect, bool withUnit = true);
// The fields an INSERT binds, in order.
std::vector<int> RecordInsertFields(bool withUnit = true);
// The SELECT list that gives the fields back as SetFieldValue takes them:
// PostgreSQL's uuid and times as text in the records' form.
// Without the log unless withLog. A journal without the unit's columns
// (withUnit false) gives them as nulls, in their places.
QString RecordSelectList(const TStoreDialect& dialect, bool withLog = true, bool withUnit = true);
// One field as a select list names it, read back as the records hold it;
// a unit's field as a null when !withUnit.
QString RecordSelectColumn(const TStoreDialect& dialect, int field, bool withUnit = true);
// The fields the window's table shows, in its column order.
std::vector<int> WindowFields();

// A field as a value: an invalid QVariant for null, a QString, qint64 or bool.
QVariant FieldValue(const TRunRecord& record, int field);
// Sets a field from a value as a database gives it back; an invalid QVariant
// for null.
void SetFieldValue(TRunRecord& record, int field, const QVariant& value);

// How the run ended, in the journal's words: Succeeded -> succeeded,
// NoEchoReply -> no-echo-reply, NotStarted -> not-started, Failed with the
// stop code (50) -> stopped, any other Failed -> failed.
QString OutcomeName(const TRunResult& result);
// "echo-request", "connecting", ... "done".
QString RecordStageName(TRunStage stage);

// Now, in the records' form.
QString UtcStamp();
QString NewRunId();
// The host name, or VARDEL_STATION when set (two stations on one host, a
// container whose host name says nothing).
QString StationName();
QString LoginName();
