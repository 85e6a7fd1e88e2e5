#pragma once
// `vardel-cli journal --summary`: the summary's groups as a table to read,
// JSON Lines or CSV.

#include <QString>
#include <QStringList>
#include <vector>

#include "journal/journal_summary.h"

// The column names, the first one the grouping's name ("day", "station", ...):
// the CSV header and the JSON keys.
QStringList SummaryFieldNames(TSummaryBy by);
// A table: a header and one line a group, columns aligned; texts any station
// wrote made safe for a terminal before they are measured.
QStringList SummaryTableLines(const std::vector<TSummaryRow>& rows, TSummaryBy by);
// One JSON object a group, each ended by a newline.
QByteArray SummaryJsonLines(const std::vector<TSummaryRow>& rows, TSummaryBy by);
// A header line and one line a group (CRLF, as the records' CSV).
QString SummaryCsv(const std::vector<TSummaryRow>& rows, TSummaryBy by);
