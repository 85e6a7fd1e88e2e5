/*
 * Turns run records into text and filters into SQL. Records become JSON lines, CSV or padded table
 * lines, and both JSON writers and the archive parser walk the same field table in the same order,
 * so an archived line can be read back into the values it came from. On the query side, one
 * builder produces the conditions together with their values, and the row select and the count
 * both wrap it. Values are bound by position throughout, so the order in which conditions are
 * added is the order in which values must be added.
 */
#include "journal/journal_format.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <iterator>

#include "common/json_line.h"

namespace {

// Chooses the JSON type by the variant's own type, not by the field's kind. Only a LongLong
// becomes a bare number: a QVariant holding a plain int would fall through to the last branch and
// be written as a quoted string.
void AddJsonField(TJsonLine& line, const char* key, const QVariant& value) {
  if (!value.isValid())
    line.Null(key);
  else if (value.typeId() == QMetaType::Bool)
    line.Bool(key, value.toBool());
  else if (value.typeId() == QMetaType::LongLong)
    line.Integer(key, value.toLongLong());
  else
    line.String(key, value.toString());
}

}  // namespace

QByteArray JsonLine(const TRunRecord& record, bool withLog) {
  TJsonLine line;
  for (int f = 0; f < RecordFieldCount; ++f)
    if (FieldListed(f, withLog)) AddJsonField(line, FieldInfo(f).name, FieldValue(record, f));
  return line.Text();
}

namespace {

// In the order the chain values follow the record's fields in an archive's value list.
// ArchiveValueCount counts these three, and the parser addresses them by index to give each its
// kind.
const char* const ChainKeys[] = {"chain_seq", "chain_prev", "chain_digest"};

}  // namespace

// QVariantList::value() gives an invalid QVariant past the end, so a list that is too short is
// written with nulls for the rest.
QByteArray ArchiveJsonLine(const QVariantList& values) {
  TJsonLine line;
  for (int f = 0; f < RecordFieldCount; ++f) AddJsonField(line, FieldInfo(f).name, values.value(f));
  for (int c = 0; c < int(std::size(ChainKeys)); ++c)
    AddJsonField(line, ChainKeys[c], values.value(RecordFieldCount + c));
  return line.Text();
}

// Strict on purpose: the number of fields is checked first, then each expected name is looked up,
// so a line with an extra or a misspelt field is refused instead of losing data unnoticed. The
// result has the order ArchiveJsonLine takes.
std::optional<QVariantList> ArchiveValuesFromLine(const QByteArray& line, QString* why) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (!document.isObject()) {
    *why = error.error != QJsonParseError::NoError ? error.errorString()
                                                   : QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  if (object.size() != ArchiveValueCount) {
    *why = QStringLiteral("%1 fields, not the %2 of a record")
               .arg(object.size())
               .arg(ArchiveValueCount);
    return std::nullopt;
  }
  QVariantList values;
  // Appends exactly one value on success and none on failure, where it sets `why`. Callers stop at
  // the first false, so values never shift to another field's place.
  const auto take = [&](const char* key, TFieldKind kind, bool required) {
    const auto at = object.constFind(QLatin1String(key));
    if (at == object.constEnd()) {
      *why = QStringLiteral("no field %1").arg(QLatin1String(key));
      return false;
    }
    const QJsonValue value = *at;
    // A null in a required field is not caught here but falls through to the kind test, which it
    // fails, as null is neither text, boolean nor number.
    if (value.isNull() && !required) {
      values << QVariant();
      return true;
    }
    // toInteger() gives 0 for a number that is not whole, so comparing it with the double refuses
    // fractions: 1.5 gives 0, which differs from 1.5, while 7 gives 7 on both sides.
    const bool fits = kind == TFieldKind::Text ? value.isString()
                      : kind == TFieldKind::Boolean
                          ? value.isBool()
                          : value.isDouble() && double(value.toInteger()) == value.toDouble();
    if (!fits) {
      *why = QStringLiteral("the field %1 does not hold what it should").arg(QLatin1String(key));
      return false;
    }
    if (kind == TFieldKind::Text)
      values << QVariant(value.toString());
    else if (kind == TFieldKind::Boolean)
      values << QVariant(value.toBool());
    else
      values << QVariant(qint64(value.toInteger()));
    return true;
  };
  for (int f = 0; f < RecordFieldCount; ++f) {
    const TFieldInfo& info = FieldInfo(f);
    if (!take(info.name, info.kind, info.required || info.key)) return std::nullopt;
  }
  // The chain's names must be there, but each may be null.
  if (!take(ChainKeys[0], TFieldKind::Integer, false) ||
      !take(ChainKeys[1], TFieldKind::Text, false) || !take(ChainKeys[2], TFieldKind::Text, false))
    return std::nullopt;
  return values;
}

QString CsvCell(const QVariant& value) {
  // Numbers and booleans are ours, and a spreadsheet must read them as such.
  if (!value.isValid()) return QString();
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? "true" : "false";
  if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
    return value.toString();
  // A text that begins like a formula, or with the tab or carriage return a
  // spreadsheet skips before it looks for one, is kept as text.
  QString cell = value.toString();
  // Done before the quoting below, so that the apostrophe lands inside the quotes.
  if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell[0]))
    cell.prepend(QLatin1Char('\''));
  if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
      cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
    // Inner quotes are doubled before the outer ones are added, or the outer ones would be doubled
    // too. The text =a,"b" ends as "'=a,""b""".
    cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    cell = QLatin1Char('"') + cell + QLatin1Char('"');
  }
  return cell;
}

QString CsvLine(const QStringList& cells) {
  QStringList quoted;
  for (const QString& cell : cells) quoted << CsvCell(cell);
  return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString CsvHeader(bool withLog) { return CsvLine(FieldNames(withLog)); }

// Joins the cells itself because CsvLine would pass them through CsvCell a second time: quotes
// would be doubled again, and a code of -1, by then a text, would gain an apostrophe.
QString CsvRecord(const TRunRecord& record, bool withLog) {
  QStringList cells;
  for (int f = 0; f < RecordFieldCount; ++f)
    if (FieldListed(f, withLog)) cells << CsvCell(FieldValue(record, f));
  return cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QStringList TableHeader() {
  return {"started", "station", "target", "outcome", "code", "attempt", "image", "sha256"};
}

// The cells must stay in TableHeader's order. Only a null digest shows as "-"; an empty one that
// is not null gives a blank cell.
QStringList TableCells(const TRunRecord& r) {
  return {r.started,
          r.station,
          r.target,
          r.outcome,
          r.code ? QString::number(*r.code) : QStringLiteral("-"),
          QString::number(r.attempt),
          QFileInfo(r.imagePath).fileName(),
          r.imageSha256.isNull() ? QStringLiteral("-") : r.imageSha256.left(12)};
}

QStringList HistoryHeader(bool withSerial) {
  return {"started",     withSerial ? "serial" : "order",
          "station",     "operator",
          "image",       "sha256",
          "outcome",     "code",
          "confirmation"};
}

QStringList HistoryCells(const TRunRecord& r, bool withSerial) {
  const auto shown = [](const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
  };
  return {r.started,
          shown(withSerial ? r.unitSerial : r.workOrder),
          r.station,
          shown(r.operatorName),
          shown(QFileInfo(r.imagePath).fileName()),
          r.imageSha256.isNull() ? QStringLiteral("-") : r.imageSha256.left(12),
          r.outcome,
          r.code ? QString::number(*r.code) : QStringLiteral("-"),
          shown(r.confirmation)};
}

// Each column but the last is padded to its width plus a gap of two, so a width of 7 takes 9
// characters; the last is left bare to avoid trailing blanks. `widths` needs an entry for every
// column but the last.
QString TableLine(const QStringList& cells, const std::vector<int>& widths) {
  QString line;
  for (int c = 0; c < cells.size(); ++c)
    line += c + 1 < cells.size() ? cells[c].leftJustified(widths[size_t(c)] + 2) : cells[c];
  return line;
}

// Needs two passes, since no line can be padded before the widest cell is known. `widths` is sized
// by the header, so no row may have more cells than it.
QStringList TableLines(const std::vector<TRunRecord>& records) {
  std::vector<QStringList> rows{TableHeader()};
  for (const TRunRecord& r : records) rows.push_back(TableCells(r));
  std::vector<int> widths(rows[0].size(), 0);
  for (const QStringList& row : rows)
    for (int c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], int(row[c].size()));
  QStringList lines;
  for (const QStringList& row : rows) lines << TableLine(row, widths);
  return lines;
}

// The end of a day is given as the next day's midnight, to fit the strict "started <" of
// JournalConditions: "2024-05-01" with `endOfDay` gives "2024-05-02T00:00:00.000Z". A text with a
// time ignores `endOfDay`.
QString DateBound(const QString& text, bool endOfDay) {
  const QString form = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");
  const QDate day = QDate::fromString(text, Qt::ISODate);
  if (day.isValid() && text.size() == 10)
    return QDateTime(endOfDay ? day.addDays(1) : day, QTime(0, 0), Qt::UTC).toString(form);
  QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!moment.isValid()) return QString();
  // Relabels the time as UTC without shifting it; toUTC() alone would move it by this machine's
  // offset. A named offset is converted: 10:00+02:00 becomes 08:00Z.
  if (moment.timeSpec() == Qt::LocalTime) moment.setTimeSpec(Qt::UTC);
  return moment.toUTC().toString(form);
}

// The free text does not count here, because JournalConditions can search it without the unit's
// columns.
bool NeedsUnitFields(const TJournalFilter& filter) {
  return !filter.unitSerial.isEmpty() || !filter.workOrder.isEmpty();
}

// Every "?" added to `where` needs its value added to `values` at the same moment. Conditions on
// serial and order are added whatever `withUnit` says, so the caller checks NeedsUnitFields first.
TJournalConditions JournalConditions(const TJournalFilter& filter, const TStoreDialect& dialect,
                                     bool withUnit) {
  TJournalConditions conditions;
  QStringList& where = conditions.where;
  QVariantList& values = conditions.values;
  const auto add = [&](const QString& condition, const QVariant& value) {
    where << condition;
    values << value;
  };
  if (!filter.since.isEmpty())
    add(QStringLiteral("started >= ") + dialect.stampParameter, filter.since);
  if (!filter.until.isEmpty())
    add(QStringLiteral("started < ") + dialect.stampParameter, filter.until);
  if (!filter.target.isEmpty()) add(QStringLiteral("target = ?"), filter.target);
  if (!filter.station.isEmpty()) add(QStringLiteral("station = ?"), filter.station);
  // Equalities, which the indexes on (unit_serial, started) and
  // (work_order, started) answer.
  if (!filter.unitSerial.isEmpty()) add(QStringLiteral("unit_serial = ?"), filter.unitSerial);
  if (!filter.workOrder.isEmpty()) add(QStringLiteral("work_order = ?"), filter.workOrder);
  // The text is bound once for each column searched. Without the unit's columns `textWhole` has no
  // effect, and the text is looked for as a part.
  if (!filter.text.isEmpty() && !withUnit) {
    where
        << QStringLiteral("(%1(target, ?) > 0 OR %1(image_path, ?) > 0)").arg(dialect.findFunction);
    values << filter.text << filter.text;
  } else if (!filter.text.isEmpty() && filter.textWhole) {
    where << QStringLiteral("(unit_serial = ? OR work_order = ?)");
    values << filter.text << filter.text;
  } else if (!filter.text.isEmpty()) {
    where << QStringLiteral(
                 "(%1(target, ?) > 0 OR %1(image_path, ?) > 0 OR %1(unit_serial, ?) > 0 OR "
                 "%1(work_order, ?) > 0)")
                 .arg(dialect.findFunction);
    values << filter.text << filter.text << filter.text << filter.text;
  }
  if (filter.failedOnly) where << QStringLiteral("outcome <> 'succeeded'");
  // One placeholder for each outcome: three give "outcome IN (?,?,?)". An empty list adds no
  // condition.
  if (!filter.outcomes.isEmpty()) {
    where << QStringLiteral("outcome IN (%1)")
                 .arg(QStringList(filter.outcomes.size(), QStringLiteral("?")).join(','));
    for (const QString& outcome : filter.outcomes) values << outcome;
  }
  if (filter.code) add(QStringLiteral("code = ?"), *filter.code);
  // `afterStarted` alone switches paging on. It is bound twice, for the earlier rows and for the
  // tie, and `afterId` then settles the tie. The comparison fits the newest-first order only.
  if (!filter.afterStarted.isEmpty()) {
    // Newest first by (started, id): the rows after the key come before it in
    // both, or share its start and come before it by id.
    where << QStringLiteral("(%1.started < %2 OR (%1.started = %2 AND %1.id < %3))")
                 .arg(dialect.runs, dialect.stampParameter, dialect.idParameter);
    values << filter.afterStarted << filter.afterStarted << filter.afterId;
  }
  return conditions;
}

namespace {

QString WhereClause(const QStringList& where) {
  return where.isEmpty() ? QString()
                         : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
}

}  // namespace

// `columns` goes into the statement as SQL text, not as a bound value. Ordering by id after the
// start gives rows with equal starts a fixed order, which paging relies on.
TJournalSelect JournalSelect(const TJournalFilter& filter, const TStoreDialect& dialect,
                             const QString& columns, bool withUnit) {
  const TJournalConditions conditions = JournalConditions(filter, dialect, withUnit);
  TJournalSelect select;
  select.values = conditions.values;
  select.sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, dialect.runs) +
               WhereClause(conditions.where);
  select.sql += filter.oldestFirst
                    ? QStringLiteral(" ORDER BY %1.started, %1.id").arg(dialect.runs)
                    : QStringLiteral(" ORDER BY %1.started DESC, %1.id DESC").arg(dialect.runs);
  // The limit's placeholder is the last in the statement, so its value goes in after those of the
  // conditions. A limit of 0 is passed on and gives no rows; only a negative one means all.
  if (filter.limit >= 0) {
    select.sql += QStringLiteral(" LIMIT ?");
    select.values << filter.limit;
  }
  return select;
}

// The paging key is a condition like the others and still narrows the count, so a caller who wants
// the full total clears it first, as TJournalReader::WriteCsv does.
TJournalSelect JournalCount(const TJournalFilter& filter, const TStoreDialect& dialect,
                            bool withUnit) {
  const TJournalConditions conditions = JournalConditions(filter, dialect, withUnit);
  return {
      QStringLiteral("SELECT count(*) FROM %1").arg(dialect.runs) + WhereClause(conditions.where),
      conditions.values};
}
