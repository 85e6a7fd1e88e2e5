/*
 * Turns run records into table columns and back for both journal dialects, working from a single
 * table of columns. A field's number is both its index in that table and its TRecordField value,
 * so the SQL builders and the value functions must agree on one order. An insert takes its fields,
 * columns and marks from the same walk of the table; all three must be asked with the same
 * withUnit, or values land in the wrong columns. The remaining functions make the texts a record
 * carries: outcome, stage, time, id, station and user.
 */
#include "journal/run_record.h"

#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>

#include "lang/ulngstrings.h"
#include "programming/procedure.h"

namespace {

using K = TFieldKind;
constexpr bool Req = true, Opt = false;
// WindowFields() leaves out every negative column number; zero is a real column, the first.
constexpr int Hidden = -1;

// name, kind, SQLite type, PostgreSQL type, NOT NULL, primary key, only with
// the log, the window's column and its header.
const TFieldInfo Fields[RecordFieldCount] = {
    {"id", K::Text, "TEXT", "uuid", Req, true, false, Hidden, 0},
    {"station", K::Text, "TEXT", "text", Req, false, false, 1, MsgJournalColumnFirst + 1},
    {"user", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"program", K::Text, "TEXT", "text", Req, false, false, Hidden, 0},
    {"version", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"started", K::Text, "TEXT", "timestamptz", Req, false, false, 0, MsgJournalColumnFirst},
    {"ended", K::Text, "TEXT", "timestamptz", Req, false, false, Hidden, 0},
    {"transport", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"target", K::Text, "TEXT", "text", Opt, false, false, 2, MsgJournalColumnFirst + 2},
    {"device", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"image_path", K::Text, "TEXT", "text", Opt, false, false, 5, MsgJournalColumnFirst + 5},
    {"image_size", K::Integer, "INTEGER", "bigint", Opt, false, false, Hidden, 0},
    {"image_sha256", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"type_label", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"type_code", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"override", K::Boolean, "INTEGER", "boolean", Req, false, false, Hidden, 0},
    {"outcome", K::Text, "TEXT", "text", Req, false, false, 3, MsgJournalColumnFirst + 3},
    {"code", K::Integer, "INTEGER", "integer", Opt, false, false, 4, MsgJournalColumnFirst + 4},
    {"stage", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"bytes_acknowledged", K::Integer, "INTEGER", "bigint", Opt, false, false, Hidden, 0},
    {"attempt", K::Integer, "INTEGER", "integer", Req, false, false, Hidden, 0},
    {"log", K::Text, "TEXT", "text", Opt, false, true, Hidden, 0},
    {"unit_serial", K::Text, "TEXT", "text", Opt, false, false, 7, MsgJournalSerialColumn},
    {"operator", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"work_order", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
    {"confirmation", K::Text, "TEXT", "text", Opt, false, false, Hidden, 0},
};

// PostgreSQL keeps "user" for itself, and "operator" is one of its words
// too; SQLite takes them quoted as well.
bool Reserved(const char* name) {
  // A new column whose name is a reserved word must be added here: RecordTableSql() writes a name
  // bare unless this says otherwise.
  return qstrcmp(name, "user") == 0 || qstrcmp(name, "operator") == 0;
}

// The columns PostgreSQL keeps in a type of its own, which the records carry
// as text.
bool SharedTextual(const TFieldInfo& info) {
  // True for the columns that need no cast, which takes in the integers and booleans as well as
  // plain text.
  return qstrcmp(info.sharedType, "uuid") != 0 && qstrcmp(info.sharedType, "timestamptz") != 0;
}

// A null QVariant is what the SQL drivers bind as NULL.
QVariant Text(const QString& text) { return text.isNull() ? QVariant() : QVariant(text); }

// One switch serves reading and writing, since it gives the member's address. The number and
// boolean fields give nullptr, and both callers dereference the result unchecked, so a new field
// that is not text needs its own case in FieldValue() and SetFieldValue().
QString* TextField(TRunRecord& r, TRecordField field) {
  switch (field) {
    case TRecordField::Id:
      return &r.id;
    case TRecordField::Station:
      return &r.station;
    case TRecordField::User:
      return &r.user;
    case TRecordField::Program:
      return &r.program;
    case TRecordField::Version:
      return &r.version;
    case TRecordField::Started:
      return &r.started;
    case TRecordField::Ended:
      return &r.ended;
    case TRecordField::Transport:
      return &r.transport;
    case TRecordField::Target:
      return &r.target;
    case TRecordField::Device:
      return &r.device;
    case TRecordField::ImagePath:
      return &r.imagePath;
    case TRecordField::ImageSha256:
      return &r.imageSha256;
    case TRecordField::TypeLabel:
      return &r.typeLabel;
    case TRecordField::TypeCode:
      return &r.typeCode;
    case TRecordField::Outcome:
      return &r.outcome;
    case TRecordField::Stage:
      return &r.stage;
    case TRecordField::Log:
      return &r.log;
    case TRecordField::UnitSerial:
      return &r.unitSerial;
    case TRecordField::Operator:
      return &r.operatorName;
    case TRecordField::WorkOrder:
      return &r.workOrder;
    case TRecordField::Confirmation:
      return &r.confirmation;
    default:
      return nullptr;
  }
}

}  // namespace

// The index is not checked: it must lie from 0 to RecordFieldCount - 1.
const TFieldInfo& FieldInfo(int field) { return Fields[field]; }

bool FieldListed(int field, bool withLog) { return withLog || !Fields[field].withLogOnly; }

// The names stand in the order of RecordSelectList()'s columns for the same withLog, so a name's
// position here is its column's position in a row read with that list.
QStringList FieldNames(bool withLog) {
  QStringList names;
  for (int f = 0; f < RecordFieldCount; ++f)
    if (FieldListed(f, withLog)) names << QString::fromLatin1(Fields[f].name);
  return names;
}

QString RecordColumnName(int field) {
  const QString name = QString::fromLatin1(Fields[field].name);
  return Reserved(Fields[field].name) ? QLatin1Char('"') + name + QLatin1Char('"') : name;
}

// SQLite lets a primary key other than an integer be null unless told not
// to; PostgreSQL's never is.
QString RecordTableSql(const TStoreDialect& dialect, const QString& table) {
  const bool typed = dialect.typedColumns;
  QStringList columns;
  for (int f = 0; f < RecordFieldCount; ++f) {
    const TFieldInfo& info = Fields[f];
    QString column = QStringLiteral("  ") + RecordColumnName(f) + QLatin1Char(' ') +
                     QLatin1String(typed ? info.sharedType : info.localType);
    if (info.key) column += QStringLiteral(" PRIMARY KEY");
    // The id comes out as "id TEXT PRIMARY KEY NOT NULL" in SQLite and as "id uuid PRIMARY KEY" in
    // PostgreSQL.
    if (info.required && (!typed || !info.key)) column += QStringLiteral(" NOT NULL");
    columns << column;
  }
  // There is no IF NOT EXISTS, so the statement fails where the table already stands.
  return QStringLiteral("CREATE TABLE %1 (\n%2\n)").arg(table, columns.join(QStringLiteral(",\n")));
}

// The order in which an insert's values are to be bound, one for each mark of RecordInsertMarks().
std::vector<int> RecordInsertFields(bool withUnit) {
  std::vector<int> fields;
  for (int f = 0; f < RecordFieldCount; ++f)
    if (withUnit || !UnitField(f)) fields.push_back(f);
  return fields;
}

// Quoting every name covers the reserved ones; as the names are all lower case, PostgreSQL finds
// the same columns it made from the bare names.
QString RecordInsertColumns(bool withUnit) {
  QStringList names;
  for (int f : RecordInsertFields(withUnit))
    names << QLatin1Char('"') + QLatin1String(Fields[f].name) + QLatin1Char('"');
  return names.join(QStringLiteral(", "));
}

QString RecordInsertMarks(const TStoreDialect& dialect, bool withUnit) {
  QStringList marks;
  for (int f : RecordInsertFields(withUnit)) {
    const TFieldInfo& info = Fields[f];
    // PostgreSQL does not turn a value typed as text into a uuid or timestamptz by itself. There
    // id gets CAST(? AS uuid) and started CAST(? AS timestamptz), while station and attempt keep a
    // bare mark; SQLite takes bare marks throughout.
    marks << (!dialect.typedColumns || SharedTextual(info)
                  ? QStringLiteral("?")
                  : QStringLiteral("CAST(? AS %1)").arg(QLatin1String(info.sharedType)));
  }
  return marks.join(QStringLiteral(", "));
}

QString RecordSelectColumn(const TStoreDialect& dialect, int field, bool withUnit) {
  const TFieldInfo& info = Fields[field];
  const QString name = QLatin1String(info.name);
  // Tested first, so that a unit column is not named as a source in either dialect; the NULL under
  // its name keeps the row's width and order.
  if (!withUnit && UnitField(field))
    return QStringLiteral("NULL AS ") + QLatin1Char('"') + name + QLatin1Char('"');
  if (!dialect.typedColumns) return RecordColumnName(field);
  // Must come before the general text cast below, which would write the time in the session's own
  // zone and date style instead of the dialect's form. After it, only the uuid is left to cast.
  if (qstrcmp(info.sharedType, "timestamptz") == 0)
    return dialect.stampText.arg(name) + QStringLiteral(" AS ") + name;
  if (!SharedTextual(info)) return QStringLiteral("%1::text AS %1").arg(name);
  return QLatin1Char('"') + name + QLatin1Char('"');
}

QString RecordSelectList(const TStoreDialect& dialect, bool withLog, bool withUnit) {
  QStringList columns;
  for (int f = 0; f < RecordFieldCount; ++f) {
    // Skipping the log moves the later columns up: unit_serial is field 22 but stands at position
    // 21 without it. Rows are therefore read by position in the list, not by field number.
    if (!FieldListed(f, withLog)) continue;
    columns << (!dialect.typedColumns && (withUnit || !UnitField(f))
                    ? QLatin1Char('"') + QLatin1String(Fields[f].name) + QLatin1Char('"')
                    : RecordSelectColumn(dialect, f, withUnit));
  }
  return columns.join(QStringLiteral(", "));
}

std::vector<int> WindowFields() {
  std::vector<int> shown;
  for (int f = 0; f < RecordFieldCount; ++f)
    if (Fields[f].windowColumn >= 0) shown.push_back(f);
  // The result gives the order only, not the column numbers, which may have gaps: unit_serial has
  // window column 7 but is seventh in the list, at index 6.
  std::sort(shown.begin(), shown.end(),
            [](int a, int b) { return Fields[a].windowColumn < Fields[b].windowColumn; });
  return shown;
}

QVariant FieldValue(const TRunRecord& record, int field) {
  const auto f = TRecordField(field);
  switch (f) {
    case TRecordField::ImageSize:
      return qint64(record.imageSize);
    case TRecordField::Override:
      return record.override;
    case TRecordField::Code:
      // A run without a code is stored as NULL, which stays distinct from code 0.
      return record.code ? QVariant(qint64(*record.code)) : QVariant();
    case TRecordField::BytesAcknowledged:
      return qint64(record.bytesAcknowledged);
    case TRecordField::Attempt:
      return qint64(record.attempt);
    default:
      // The const_cast only lets TextField() be shared; the record is read, not changed. A null
      // string is bound as NULL, which a NOT NULL column refuses, while an empty one is stored as
      // an empty text.
      return Text(*TextField(const_cast<TRunRecord&>(record), f));
  }
}

void SetFieldValue(TRunRecord& record, int field, const QVariant& value) {
  const auto f = TRecordField(field);
  switch (f) {
    case TRecordField::ImageSize:
      // A NULL number reads as 0 here, as it does for the bytes acknowledged and the attempt; the
      // code alone keeps the difference.
      record.imageSize = value.toLongLong();
      return;
    case TRecordField::Override:
      record.override = value.toBool();
      return;
    case TRecordField::Code:
      record.code = value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
      return;
    case TRecordField::BytesAcknowledged:
      record.bytesAcknowledged = value.toLongLong();
      return;
    case TRecordField::Attempt:
      record.attempt = value.toInt();
      return;
    // NULL comes back as a null string, so a record copied to another journal writes NULL again
    // rather than an empty text.
    default:
      *TextField(record, f) = value.isNull() ? QString() : value.toString();
  }
}

// The summaries' SQL compares these names literally, 'succeeded' and 'stopped' among them, so a
// name changed here alone would drop its runs from those figures.
QString OutcomeName(const TRunResult& result) {
  switch (result.outcome) {
    case TRunOutcome::Succeeded:
      return QStringLiteral("succeeded");
    case TRunOutcome::NoEchoReply:
      return QStringLiteral("no-echo-reply");
    case TRunOutcome::NotStarted:
      return QStringLiteral("not-started");
    case TRunOutcome::Failed:
      break;
  }
  // Only a Failed result gets here: a stop by the user is told from other failures by its code
  // alone.
  return result.code == RunStoppedByUser ? QStringLiteral("stopped") : QStringLiteral("failed");
}

QString RecordStageName(TRunStage stage) {
  // Indexed by the stage's value without a check, so the names must keep the order of TRunStage.
  static const char* const names[RunStageCount] = {
      "echo-request", "connecting", "type-query", "type-test", "boot-switch",
      "reconnecting", "greeting",   "size",       "blocks",    "done"};
  return QString::fromLatin1(names[int(stage)]);
}

// The fixed width and the constant Z make text order the same as time order, which matters in
// SQLite, where stamps are TEXT.
QString UtcStamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Lower-case hex with hyphens and no braces, the form PostgreSQL also gives when it casts a uuid
// to text, so ids from both journals compare equal as strings.
QString NewRunId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString StationName() {
  // Set but empty counts as not set.
  const QString named = qEnvironmentVariable("VARDEL_STATION");
  // The host's name as QHostInfo gives it, which reads it here too, without
  // the network library that a program's start would otherwise load.
  return named.isEmpty() ? QSysInfo::machineHostName() : named;
}

QString LoginName() {
  // The effective user is asked for, so a program run through sudo records root. The entry is in
  // storage that a later call may overwrite, hence the copy at once.
  if (const passwd* entry = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(entry->pw_name);
  // Reached when the user id has no account entry, as can happen in a container. With neither
  // variable set the result is a null string, stored as NULL, which the user column allows.
  const QString user = qEnvironmentVariable("USER");
  return user.isEmpty() ? qEnvironmentVariable("LOGNAME") : user;
}
