// The journal's summary against a count made here, in C++, over the same
// generated records: every figure of every group, for each grouping and a
// few filters, in the local SQLite journal, in the shared PostgreSQL journal
// of a server the test starts (two stations sending their records), and
// through `vardel-cli journal --summary`.

#include "journal/journal_summary.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "journal/journal_env.h"
#include "journal/local_journal.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/csv_reader.h"
#include "support/postgres_suite.h"

namespace {

// Three days over midnight and over hours, three stations, targets and
// images (some without one), every outcome, codes that tie and codes that
// do not, first and later attempts, durations of whole milliseconds.
std::vector<TRunRecord> GeneratedRecords(const QStringList& stations) {
  std::mt19937 random(28);
  const auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const QDateTime start(QDate(2024, 5, 1), QTime(21, 0), Qt::UTC);
  const QStringList targets{"10.0.0.5:2101", "10.0.0.6:2101", "COM3", QString()};
  const QStringList images{QString(64, 'a'), QString(64, 'b'), QString()};
  const QStringList outcomes{"succeeded",     "succeeded", "succeeded",  "failed",
                             "no-echo-reply", "stopped",   "not-started"};
  const int failCodes[] = {9, 9, 12, 31, 4};
  std::vector<TRunRecord> records;
  for (int i = 0; i < 420; ++i) {
    TRunRecord r;
    r.id = NewRunId();
    r.station = stations[pick(int(stations.size()))];
    r.program = "vardel-cli";
    // Minutes apart over about 31 hours: parts of three days.
    const QDateTime began = start.addMSecs(qint64(i) * 270000 + pick(60000));
    r.started = began.toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
    r.ended = began.addMSecs(200 + pick(20000)).toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
    r.target = targets[pick(int(targets.size()))];
    r.imageSha256 = images[pick(int(images.size()))];
    r.imagePath = r.imageSha256.isNull() ? QString() : "/fw/" + r.imageSha256.left(1) + ".bin";
    r.outcome = outcomes[pick(int(outcomes.size()))];
    if (r.outcome == "succeeded")
      r.code = 0;
    else if (r.outcome == "stopped")
      r.code = 50;
    else if (r.outcome != "not-started" && pick(5) > 0)
      r.code = failCodes[pick(5)];
    r.attempt = pick(3) == 0 ? 2 + pick(2) : 1;
    records.push_back(r);
  }
  return records;
}

QString GroupOf(const TRunRecord& r, TSummaryBy by) {
  switch (by) {
    case TSummaryBy::Hour:
      return r.started.left(13) + ":00";
    case TSummaryBy::Day:
      return r.started.left(10);
    case TSummaryBy::Station:
      return r.station;
    case TSummaryBy::Image:
      return r.imageSha256;
    case TSummaryBy::Code:
      return r.code ? QString::number(*r.code) : QString();
    case TSummaryBy::Target:
      return r.target;
    case TSummaryBy::Operator:
      return r.operatorName;
    case TSummaryBy::Order:
      return r.workOrder;
  }
  return {};
}

qint64 Milliseconds(const TRunRecord& r) {
  return QDateTime::fromString(r.started, Qt::ISODateWithMs)
      .msecsTo(QDateTime::fromString(r.ended, Qt::ISODateWithMs));
}

// Nearest rank: the value at rank ceil(p * n), counted from 1.
qint64 Percentile(std::vector<qint64> sorted, double p) {
  std::sort(sorted.begin(), sorted.end());
  const auto rank = size_t(std::ceil(p * double(sorted.size()) - 1e-9));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

bool Matches(const TRunRecord& r, const TJournalFilter& f) {
  return (f.since.isEmpty() || r.started >= f.since) &&
         (f.until.isEmpty() || r.started < f.until) &&
         (f.station.isEmpty() || r.station == f.station) &&
         (f.target.isEmpty() || r.target == f.target);
}

// The summary counted record by record, groups in ascending order.
std::map<QString, TSummaryRow> Expected(const std::vector<TRunRecord>& records, TSummaryBy by,
                                        const TJournalFilter& filter) {
  std::map<QString, TSummaryRow> rows;
  std::map<QString, std::map<int, int>> codes;
  std::map<QString, std::vector<qint64>> times;
  for (const TRunRecord& r : records) {
    if (!Matches(r, filter)) continue;
    const QString g = GroupOf(r, by);
    TSummaryRow& row = rows[g];
    row.group = g;
    ++row.runs;
    const bool ok = r.outcome == "succeeded";
    const bool failed = r.outcome == "failed" || r.outcome == "no-echo-reply";
    row.programmed += ok;
    row.failed += failed;
    row.stopped += r.outcome == "stopped";
    if (r.attempt == 1 && (ok || failed)) {
      ++row.firstAttempts;
      row.firstPassed += ok;
    }
    if (failed && r.code) ++codes[g][*r.code];
    if (ok) times[g].push_back(Milliseconds(r));
  }
  for (auto& [g, row] : rows) {
    int best = 0;
    for (const auto& [code, count] : codes[g])  // ascending codes: the first of a tie stays
      if (count > best) {
        best = count;
        row.topCode = code;
      }
    if (!times[g].empty()) {
      row.medianMs = Percentile(times[g], 0.5);
      row.p95Ms = Percentile(times[g], 0.95);
    }
  }
  return rows;
}

std::string Describe(const TSummaryRow& r) {
  const auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
  return r.group.toStdString() + ": runs " + std::to_string(r.runs) + ", programmed " +
         std::to_string(r.programmed) + ", failed " + std::to_string(r.failed) + ", stopped " +
         std::to_string(r.stopped) + ", first " + std::to_string(r.firstPassed) + "/" +
         std::to_string(r.firstAttempts) + ", code " + opt(r.topCode) + ", median " +
         opt(r.medianMs) + ", p95 " + opt(r.p95Ms);
}

// Every group, every figure, and the groups' order.
void ExpectSummary(const std::vector<TSummaryRow>& got,
                   const std::map<QString, TSummaryRow>& expected, TSummaryBy by) {
  ASSERT_EQ(got.size(), expected.size());
  QStringList order;
  for (const TSummaryRow& row : got) {
    order << row.group;
    const auto it = expected.find(row.group);
    ASSERT_NE(it, expected.end()) << row.group.toStdString();
    EXPECT_EQ(Describe(row), Describe(it->second));
  }
  QStringList sorted = order;
  if (by == TSummaryBy::Code)
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
      return a.isEmpty() != b.isEmpty() ? a.isEmpty() : a.toInt() < b.toInt();
    });
  else
    std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(order, sorted);
}

struct TCase {
  const char* name;
  TJournalFilter filter;
};

std::vector<TCase> Filters(const QString& station) {
  TJournalFilter span;
  span.since = "2024-05-02T00:00:00.000Z";
  span.until = "2024-05-02T13:30:00.000Z";
  TJournalFilter one;
  one.station = station;
  TJournalFilter target;
  target.target = "COM3";
  return {{"all", {}}, {"span", span}, {"station", one}, {"target", target}};
}

const TSummaryBy AllGroupings[] = {TSummaryBy::Hour,  TSummaryBy::Day,  TSummaryBy::Station,
                                   TSummaryBy::Image, TSummaryBy::Code, TSummaryBy::Target};

}  // namespace

TEST(JournalSummary, LocalJournalMatchesACountOfItsRecords) {
  QTemporaryDir dir;
  const auto records = GeneratedRecords({"line-1", "line-2", "line-3"});
  TLocalJournal journal(dir.path() + "/journal.sqlite");
  ASSERT_TRUE(journal.Insert(records, false)) << journal.Error().toStdString();
  for (const TCase& c : Filters("line-2"))
    for (const TSummaryBy by : AllGroupings) {
      SCOPED_TRACE(std::string(c.name) + " by " + SummaryByName(by).toStdString());
      QString error;
      const auto got = Summarize(journal, c.filter, by, &error);
      ASSERT_TRUE(got) << error.toStdString();
      ExpectSummary(*got, Expected(records, by, c.filter), by);
    }
}

// The summary's statements read the local journal through a covering index,
// never the rows with their logs; by day through the day index, which also
// spares the sorts (a million rows sorted take seconds).
TEST(JournalSummary, LocalSummaryReadsTheIndexOnly) {
  QTemporaryDir dir;
  TLocalJournal journal(dir.path() + "/journal.sqlite");
  ASSERT_TRUE(journal.Insert(GeneratedRecords({"a"}), false));
  TJournalFilter span;
  span.since = "2024-05-02T00:00:00.000Z";
  const auto plan = [&](const TJournalSelect& select, const QVariantList& more = {}) {
    QSqlQuery query(journal.Database());
    EXPECT_TRUE(query.prepare("EXPLAIN QUERY PLAN " + select.sql)) << select.sql.toStdString();
    for (const QVariant& v : select.values + more) query.addBindValue(v);
    EXPECT_TRUE(query.exec());
    QStringList steps;
    while (query.next()) steps << query.value(3).toString();
    return steps.join(" | ");
  };
  for (const TSummaryBy by : AllGroupings) {
    const QString text = plan(SummarySelect(span, by, TLocalJournal::SqlDialect()));
    const QString index = by == TSummaryBy::Day ? "runs_by_day" : "runs_summary";
    EXPECT_TRUE(text.contains("COVERING INDEX " + index)) << text.toStdString();
    EXPECT_FALSE(text.contains("SCAN runs")) << text.toStdString();
  }
  const QString rank =
      plan(SummaryRankSelect(span, TLocalJournal::SqlDialect()), {"2024-05-02", 3});
  EXPECT_TRUE(rank.contains("COVERING INDEX runs_by_day")) << rank.toStdString();
  EXPECT_FALSE(rank.contains("TEMP B-TREE")) << rank.toStdString();
}

// A text that looks like SQL stays a value.
TEST(JournalSummary, FilterTextIsBoundNeverWritten) {
  TJournalFilter filter;
  filter.station = "x' OR 1=1 --";
  filter.text = "'); DROP TABLE runs; --";
  const TJournalSelect select = SummarySelect(filter, TSummaryBy::Day, TLocalJournal::SqlDialect());
  EXPECT_FALSE(select.sql.contains("OR 1=1"));
  EXPECT_FALSE(select.sql.contains("DROP"));
  EXPECT_TRUE(select.values.contains(filter.station));
  QTemporaryDir dir;
  TLocalJournal journal(dir.path() + "/journal.sqlite");
  ASSERT_TRUE(journal.Insert(GeneratedRecords({"a"}), false));
  QString error;
  const auto rows = Summarize(journal, filter, TSummaryBy::Day, &error);
  ASSERT_TRUE(rows) << error.toStdString();
  EXPECT_TRUE(rows->empty());
}

// A group is text from outside (a station's name, a target): in the
// summary's CSV a spreadsheet reads it back as it was, never as a formula,
// and a comma, a quote or a line break in it never splits the row.
TEST(JournalSummary, CsvGroupsAreQuotedAndNeverFormulas) {
  TStation station("line-1");
  const QStringList names{
      "=HYPERLINK(\"http://x\")", "a,\"b\"", "+1", "-2", "@x", "two\nlines", "plain"};
  {
    TLocalJournal journal(station.JournalPath());
    ASSERT_TRUE(journal.Insert(GeneratedRecords(names), false)) << journal.Error().toStdString();
  }
  const TCliResult r = station.Cli({"journal", "--summary", "--by", "station", "--csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  const std::vector<QStringList> rows = ParseCsv(r.OutLines.join('\n') + '\n');
  ASSERT_EQ(rows.size(), size_t(names.size()) + 1) << r.OutLines.join('\n').toStdString();
  QStringList groups;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 11) << rows[i].join('|').toStdString();
    groups << rows[i][0];
  }
  groups.sort();
  QStringList expected{
      "'=HYPERLINK(\"http://x\")", "a,\"b\"", "'+1", "'-2", "'@x", "two\nlines", "plain"};
  expected.sort();
  EXPECT_EQ(groups, expected);
}

// Grouped by code, the group is a code: a number in JSON, as top_code beside
// it is, and a figure in CSV (a negative one is no formula to neutralise).
TEST(JournalSummary, CodeGroupsAreNumbers) {
  TStation station("line-1");
  std::vector<TRunRecord> records = GeneratedRecords({"line-1"});
  TRunRecord refused = records.front();
  refused.id = NewRunId();
  refused.outcome = "failed";
  refused.code = -2;
  records.push_back(refused);
  {
    TLocalJournal journal(station.JournalPath());
    ASSERT_TRUE(journal.Insert(records, false)) << journal.Error().toStdString();
  }
  const TCliResult json = station.Cli({"journal", "--summary", "--by", "code", "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err.toStdString();
  QSet<qint64> codes;
  int none = 0;
  for (const QString& line : json.OutLines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    ASSERT_TRUE(o["code"].isDouble() || o["code"].isNull()) << line.toStdString();
    if (o["code"].isNull())
      ++none;
    else
      codes << o["code"].toInteger();
  }
  EXPECT_TRUE(codes.contains(-2) && codes.contains(9) && codes.contains(0))
      << json.OutLines.join('\n').toStdString();
  EXPECT_LE(none, 1);
  const TCliResult csv = station.Cli({"journal", "--summary", "--by", "code", "--csv"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err.toStdString();
  QStringList groups;
  for (const QStringList& row : ParseCsv(csv.OutLines.join('\n') + '\n')) groups << row.value(0);
  EXPECT_TRUE(groups.contains("-2")) << groups.join('|').toStdString();
  EXPECT_TRUE(groups.contains("9")) << groups.join('|').toStdString();
}

TEST(JournalSummary, CliSumsUpTheLocalJournal) {
  TStation station("line-1");
  const auto records = GeneratedRecords({"line-1"});
  {
    TLocalJournal journal(station.JournalPath());
    ASSERT_TRUE(journal.Insert(records, false)) << journal.Error().toStdString();
  }
  const auto expected = Expected(records, TSummaryBy::Day, {});
  // CSV, the default grouping by day.
  const TCliResult csv = station.Cli({"journal", "--summary", "--csv"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err.toStdString();
  ASSERT_EQ(csv.OutLines.size(), int(expected.size()) + 1);
  for (const QString& l : csv.OutLines) EXPECT_TRUE(l.endsWith("\r")) << "CRLF line ends";
  EXPECT_EQ(
      csv.OutLines[0].trimmed(),
      "day,runs,programmed,failed,stopped,first_attempts,first_passed,first_pass_yield,top_code,"
      "median_s,p95_s");
  int line = 1;
  for (const auto& [day, row] : expected) {
    const QStringList cells = csv.OutLines[line++].trimmed().split(',');
    ASSERT_EQ(cells.size(), 11);
    EXPECT_EQ(cells[0], day);
    EXPECT_EQ(cells[1].toLongLong(), row.runs);
    EXPECT_EQ(cells[2].toLongLong(), row.programmed);
    EXPECT_EQ(cells[3].toLongLong(), row.failed);
    EXPECT_EQ(cells[4].toLongLong(), row.stopped);
    EXPECT_EQ(cells[7], QString::number(*row.FirstPassYield(), 'f', 1));
    EXPECT_EQ(cells[8], row.topCode ? QString::number(*row.topCode) : QString());
    EXPECT_EQ(cells[9], QString::number(double(*row.medianMs) / 1000.0, 'f', 3));
    EXPECT_EQ(cells[10], QString::number(double(*row.p95Ms) / 1000.0, 'f', 3));
  }
  // The table: a header and a line a day.
  const TCliResult table = station.Cli(
      {"journal", "--summary", "--by", "day", "--since", "2024-05-02", "--until", "2024-05-02"});
  ASSERT_EQ(table.ExitCode, 0) << table.Err.toStdString();
  ASSERT_EQ(table.OutLines.size(), 2);
  EXPECT_TRUE(table.OutLines[0].startsWith("day ")) << table.OutLines[0].toStdString();
  EXPECT_TRUE(table.OutLines[1].startsWith("2024-05-02  ")) << table.OutLines[1].toStdString();

  for (const QStringList& bad : {QStringList{"--by", "week"}, QStringList{"--limit", "3"}}) {
    const TCliResult r = station.Cli(QStringList{"journal", "--summary"} + bad);
    EXPECT_EQ(r.ExitCode, 2) << bad.join(' ').toStdString();
  }
  EXPECT_EQ(station.Cli({"journal", "--by", "day"}).ExitCode, 2);
}

class SharedJournalSummary : public TPostgresSuite<SharedJournalSummary> {};

TEST_F(SharedJournalSummary, TwoStationsSumUpAsTheirRecordsCount) {
  qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
  {
    QSqlDatabase owner = SqlConnections::Add("QPSQL", "summary-owner");
    owner.setHostName(server->Host());
    owner.setPort(server->Port());
    owner.setUserName("vardel");
    owner.setDatabaseName("postgres");
    ASSERT_TRUE(owner.open());
    ASSERT_TRUE(QSqlQuery(owner).exec("CREATE DATABASE summary"));
    owner.close();
  }
  SqlConnections::Remove("summary-owner");
  QString error;
  const auto url = ParseJournalUrl(server->Url("summary"), &error);
  ASSERT_TRUE(url) << error.toStdString();

  // Each station's records go from its own local journal to the server.
  TStation a("station-a", server->PasswordFile()), b("station-b", server->PasswordFile());
  std::vector<TRunRecord> all;
  for (const TStation* s : {&a, &b}) {
    const auto records = GeneratedRecords({s == &a ? "station-a" : "station-b"});
    all.insert(all.end(), records.begin(), records.end());
    TLocalJournal local(s->JournalPath());
    ASSERT_TRUE(local.Insert(records, true)) << local.Error().toStdString();
    ASSERT_EQ(SendWaitingRecords(local, *url, &error), std::optional<int>(int(records.size())))
        << error.toStdString();
  }
  TSharedJournal shared(*url);
  for (const TCase& c : Filters("station-b"))
    for (const TSummaryBy by : AllGroupings) {
      SCOPED_TRACE(std::string(c.name) + " by " + SummaryByName(by).toStdString());
      const auto got = Summarize(shared, c.filter, by, &error);
      ASSERT_TRUE(got) << error.toStdString();
      ExpectSummary(*got, Expected(all, by, c.filter), by);
    }

  // Either station's vardel-cli sums up both stations from the server.
  QProcessEnvironment env = a.Env();
  env.insert("VARDEL_JOURNAL", url->Text());
  const TCliResult r = RunCli({"journal", "--summary", "--by", "station", "--json"}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
  const auto expected = Expected(all, TSummaryBy::Station, {});
  ASSERT_EQ(r.OutLines.size(), 2);
  auto it = expected.begin();
  for (const QString& line : r.OutLines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    const TSummaryRow& row = (it++)->second;
    EXPECT_EQ(o["station"].toString(), row.group);
    EXPECT_EQ(o["runs"].toInteger(), row.runs);
    EXPECT_EQ(o["programmed"].toInteger(), row.programmed);
    EXPECT_EQ(o["failed"].toInteger(), row.failed);
    EXPECT_EQ(o["stopped"].toInteger(), row.stopped);
    EXPECT_EQ(o["first_attempts"].toInteger(), row.firstAttempts);
    EXPECT_EQ(o["first_passed"].toInteger(), row.firstPassed);
    EXPECT_NEAR(o["first_pass_yield"].toDouble(), *row.FirstPassYield(), 0.05);
    EXPECT_EQ(o["top_code"].toInteger(), *row.topCode);
    EXPECT_EQ(qRound64(o["median_s"].toDouble() * 1000), *row.medianMs);
    EXPECT_EQ(qRound64(o["p95_s"].toDouble() * 1000), *row.p95Ms);
  }
}
