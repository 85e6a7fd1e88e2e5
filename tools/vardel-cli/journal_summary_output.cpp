#include "journal_summary_output.h"

#include <QVariant>
#include <algorithm>

#include "common/json_line.h"
#include "journal/journal_format.h"
#include "terminal_text.h"

namespace {

// A code group is a number, as top_code is; any other group is text.
QVariant GroupValue(const TSummaryRow& row, TSummaryBy by) {
  if (row.group.isEmpty()) return QVariant();
  bool number = false;
  const qint64 code = row.group.toLongLong(&number);
  if (by == TSummaryBy::Code && number) return QVariant(code);
  return QVariant(row.group);
}

// The values of a row in the order of SummaryFieldNames; an invalid QVariant
// where there is none. Yield in percent with one decimal, times in seconds
// with the milliseconds the database counted.
QVariantList Values(const TSummaryRow& row, TSummaryBy by) {
  const auto seconds = [](const std::optional<qint64>& ms) {
    return ms ? QVariant(QString::number(double(*ms) / 1000.0, 'f', 3)) : QVariant();
  };
  const auto yield = row.FirstPassYield();
  return {GroupValue(row, by),
          QVariant(row.runs),
          QVariant(row.programmed),
          QVariant(row.failed),
          QVariant(row.stopped),
          QVariant(row.firstAttempts),
          QVariant(row.firstPassed),
          yield ? QVariant(QString::number(*yield, 'f', 1)) : QVariant(),
          row.topCode ? QVariant(qint64(*row.topCode)) : QVariant(),
          seconds(row.medianMs),
          seconds(row.p95Ms)};
}

}  // namespace

QStringList SummaryFieldNames(TSummaryBy by) {
  return {SummaryByName(by), "runs",           "programmed",   "failed",
          "stopped",         "first_attempts", "first_passed", "first_pass_yield",
          "top_code",        "median_s",       "p95_s"};
}

QStringList SummaryTableLines(const std::vector<TSummaryRow>& rows, TSummaryBy by) {
  std::vector<QStringList> table{{SummaryByName(by), "runs", "programmed", "failed", "stopped",
                                  "first-pass", "top code", "median s", "p95 s"}};
  for (const TSummaryRow& row : rows) {
    const QVariantList v = Values(row, by);
    const auto text = [](const QVariant& value, const QString& suffix = QString()) {
      return value.isValid() ? value.toString() + suffix : QStringLiteral("-");
    };
    QString group = row.group.isEmpty() ? QStringLiteral("-") : TerminalSafe(row.group);
    if (by == TSummaryBy::Image) group = group.left(12);
    table.push_back({group, text(v[1]), text(v[2]), text(v[3]), text(v[4]), text(v[7], "%"),
                     text(v[8]), text(v[9]), text(v[10])});
  }
  std::vector<int> widths(table[0].size(), 0);
  for (const QStringList& line : table)
    for (int c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], int(line[c].size()));
  QStringList lines;
  for (const QStringList& line : table) {
    QString text;
    // The group left, the figures right, so that their digits line up.
    for (int c = 0; c < line.size(); ++c)
      text += c == 0 ? line[c].leftJustified(widths[c])
                     : QStringLiteral("  ") + line[c].rightJustified(widths[c]);
    lines << text;
  }
  return lines;
}

QByteArray SummaryJsonLines(const std::vector<TSummaryRow>& rows, TSummaryBy by) {
  const QStringList names = SummaryFieldNames(by);
  QByteArray out;
  for (const TSummaryRow& row : rows) {
    const QVariantList v = Values(row, by);
    TJsonLine line;
    for (int c = 0; c < names.size(); ++c) {
      const QByteArray key = names[c].toLatin1();
      // Numbers the summary computed, and a code group, go bare into JSON, in
      // the decimals the table shows; any other group is text.
      if (!v[c].isValid())
        line.Null(key.constData());
      else if (c == 0 && v[c].typeId() == QMetaType::QString)
        line.String(key.constData(), v[c].toString());
      else
        line.Number(key.constData(), v[c].toString());
    }
    out += line.Text() + '\n';
  }
  return out;
}

QString SummaryCsv(const std::vector<TSummaryRow>& rows, TSummaryBy by) {
  QString text = CsvLine(SummaryFieldNames(by));
  for (const TSummaryRow& row : rows) {
    QStringList cells;
    for (const QVariant& value : Values(row, by)) cells << CsvCell(value);
    text += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  return text;
}
