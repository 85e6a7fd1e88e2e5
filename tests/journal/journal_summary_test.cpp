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
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "journal/journal_env.h"
#include "journal/local_journal.h"
#include "journal/run_counts.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/csv_reader.h"
#include "support/postgres_suite.h"

namespace {

// Three days over midnight and over hours, three stations, targets and
// images (some without one), every outcome, codes that tie and codes that
// do not, first and later attempts, durations of whole milliseconds.
std::vector<TRunRecord> GeneratedRecords(const QStringList& stations) {
  // The fixed seed makes the records repeatable. Lists of one station draw the same numbers, so
  // two such calls give records alike in all but id and station.
  std::mt19937 random(28);
  const auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const QDateTime start(QDate(2024, 5, 1), QTime(21, 0), Qt::UTC);
  const QStringList targets{"10.0.0.5:2101", "10.0.0.6:2101", "COM3", QString()};
  const QStringList images{QString(64, 'a'), QString(64, 'b'), QString()};
  // Repeated entries are weights: three draws in seven succeed.
  const QStringList outcomes{"succeeded",     "succeeded", "succeeded",  "failed",
                             "no-echo-reply", "stopped",   "not-started"};
  // 9 stands twice, so it comes up about twice as often as each other code and leads the large
  // groups, while small groups such as hours can tie.
  const int failCodes[] = {9, 9, 12, 31, 4};
  std::vector<TRunRecord> records;
  for (int i = 0; i < 420; ++i) {
    TRunRecord r;
    r.id = NewRunId();
    r.station = stations[pick(int(stations.size()))];
    r.program = "vardel-cli";
    // Minutes apart over about 31 hours: parts of three days.
    const QDateTime began = start.addMSecs(qint64(i) * 270000 + pick(60000));
    // The fixed width, always in UTC, makes the order of the texts the order of the times. Matches
    // compares them as strings and GroupOf cuts them by position, so both depend on this format.
    r.started = began.toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
    // Durations run from 200 to 20199 ms, never zero or negative.
    r.ended = began.addMSecs(200 + pick(20000)).toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
    r.target = targets[pick(int(targets.size()))];
    r.imageSha256 = images[pick(int(images.size()))];
    r.imagePath = r.imageSha256.isNull() ? QString() : "/fw/" + r.imageSha256.left(1) + ".bin";
    r.outcome = outcomes[pick(int(outcomes.size()))];
    // A run that was not started has no code, and neither has about one failure in five. The
    // summary thus meets failures it must count without counting a code for them.
    if (r.outcome == "succeeded")
      r.code = 0;
    else if (r.outcome == "stopped")
      r.code = 50;
    else if (r.outcome != "not-started" && pick(5) > 0)
      r.code = failCodes[pick(5)];
    // About a third of the records are second or third attempts, which must stay out of the
    // first-attempt figures.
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
  // The vector is a copy, so sorting it leaves the caller's times alone. It must not be empty,
  // since the lowest rank still reads one element.
  std::sort(sorted.begin(), sorted.end());
  // The small subtraction keeps a product that rounding leaves just above a whole number from
  // moving up a rank. For 20 times, p = 0.95 gives rank 19, which is index 18, and p = 0.5 gives
  // rank 10, index 9.
  const auto rank = size_t(std::ceil(p * double(sorted.size()) - 1e-9));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

// An empty field sets no limit. The span is half open: a run started exactly at since is in, one
// started exactly at until is out. Only these four fields are looked at, so a filter that sets
// failedOnly, text or limit cannot be checked against Expected.
bool Matches(const TRunRecord& r, const TJournalFilter& f) {
  return (f.since.isEmpty() || r.started >= f.since) &&
         (f.until.isEmpty() || r.started < f.until) &&
         (f.station.isEmpty() || r.station == f.station) &&
         (f.target.isEmpty() || r.target == f.target);
}

// The summary counted record by record, groups in ascending order.
std::map<QString, TSummaryRow> Expected(const std::vector<TRunRecord>& records, TSummaryBy by,
                                        const TJournalFilter& filter) {
  // Three maps share the group key: the rows themselves, the count of each failure code, and the
  // durations of the successes. The last two can be turned into figures only after all records are
  // read.
  std::map<QString, TSummaryRow> rows;
  std::map<QString, std::map<int, int>> codes;
  std::map<QString, std::vector<qint64>> times;
  for (const TRunRecord& r : records) {
    if (!Matches(r, filter)) continue;
    const QString g = GroupOf(r, by);
    TSummaryRow& row = rows[g];
    row.group = g;
    // Every matching record counts as a run. One that was not started adds to no other figure, so
    // programmed, failed and stopped need not add up to runs.
    ++row.runs;
    const bool ok = r.outcome == "succeeded";
    const bool failed = r.outcome == "failed" || r.outcome == "no-echo-reply";
    row.programmed += ok;
    row.failed += failed;
    row.stopped += r.outcome == "stopped";
    // The first-pass yield rests on first attempts that ended in success or failure. First
    // attempts that succeeded, failed and were stopped make firstAttempts 2 and firstPassed 1.
    if (r.attempt == 1 && (ok || failed)) {
      ++row.firstAttempts;
      row.firstPassed += ok;
    }
    // Only failures bring a code here, so neither the 0 of a success nor the 50 of a stopped run
    // can become the top code.
    if (failed && r.code) ++codes[g][*r.code];
    if (ok) times[g].push_back(Milliseconds(r));
  }
  for (auto& [g, row] : rows) {
    // With codes 4 twice, 9 three times and 12 three times, 4 leads first, 9 overtakes it and 12
    // does not exceed it, so 9 is kept. A group without a coded failure leaves topCode unset.
    int best = 0;
    for (const auto& [code, count] : codes[g])  // ascending codes: the first of a tie stays
      if (count > best) {
        best = count;
        row.topCode = code;
      }
    // Without a success there is no duration to rank, and both times stay unset instead of zero.
    if (!times[g].empty()) {
      row.medianMs = Percentile(times[g], 0.5);
      row.p95Ms = Percentile(times[g], 0.95);
    }
  }
  return rows;
}

// Rows are compared as one text, so a mismatch prints all figures of both sides. An absent value
// reads "none" and cannot pass for a zero.
std::string Describe(const TSummaryRow& r) {
  const auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
  return r.group.toStdString() + ": runs " + std::to_string(r.runs) + ", programmed " +
         std::to_string(r.programmed) + ", failed " + std::to_string(r.failed) + ", stopped " +
         std::to_string(r.stopped) + ", first " + std::to_string(r.firstPassed) + "/" +
         std::to_string(r.firstAttempts) + ", code " + opt(r.topCode) + ", median " +
         opt(r.medianMs) + ", p95 " + opt(r.p95Ms);
}

// A percentile read from the shared journal's counts of times: within 1 %
// of the rows' own (run_counts.h).
void ExpectNearTime(const std::optional<qint64>& got, const std::optional<qint64>& want,
                    const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (want) EXPECT_LE(std::abs(double(*got - *want)), 0.01 * double(*want)) << what;
}

// Every group, every figure, and the groups' order; the percentiles within
// 1 % when `counted` (read from the counts), else exactly.
void ExpectSummary(const std::vector<TSummaryRow>& got,
                   const std::map<QString, TSummaryRow>& expected, TSummaryBy by,
                   bool counted = false) {
  ASSERT_EQ(got.size(), expected.size());
  QStringList order;
  for (const TSummaryRow& row : got) {
    order << row.group;
    const auto it = expected.find(row.group);
    ASSERT_NE(it, expected.end()) << row.group.toStdString();
    if (!counted) {
      EXPECT_EQ(Describe(row), Describe(it->second));
      continue;
    }
    TSummaryRow same = row;
    same.medianMs = it->second.medianMs;
    same.p95Ms = it->second.p95Ms;
    EXPECT_EQ(Describe(same), Describe(it->second));
    ExpectNearTime(row.medianMs, it->second.medianMs, Describe(row) + " median");
    ExpectNearTime(row.p95Ms, it->second.p95Ms, Describe(row) + " p95");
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

// The station is a parameter because the local and the shared test use different names; it must be
// one of those generated, or that case would compare two empty summaries.
std::vector<TCase> Filters(const QString& station) {
  TJournalFilter span;
  // The span opens at midnight, three hours into the records, and closes in the middle of an hour,
  // so the group 13:00 may hold only the runs of its first half.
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
  // The false leaves the records unmarked for sending; this journal has no server to send to.
  ASSERT_TRUE(journal.Insert(records, false)) << journal.Error().toStdString();
  for (const TCase& c : Filters("line-2"))
    for (const TSummaryBy by : AllGroupings) {
      // The trace names the filter and the grouping in any failure below, which would otherwise
      // look alike in all 24 rounds.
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
    // The block closes this journal before the program opens the same file.
    TLocalJournal journal(station.JournalPath());
    ASSERT_TRUE(journal.Insert(records, false)) << journal.Error().toStdString();
  }
  const auto expected = Expected(records, TSummaryBy::Day, {});
  // CSV, the default grouping by day.
  const TCliResult csv = station.Cli({"journal", "--summary", "--csv"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err.toStdString();
  // One line more than there are days, for the header.
  ASSERT_EQ(csv.OutLines.size(), int(expected.size()) + 1);
  for (const QString& l : csv.OutLines) EXPECT_TRUE(l.endsWith("\r")) << "CRLF line ends";
  EXPECT_EQ(
      csv.OutLines[0].trimmed(),
      "day,runs,programmed,failed,stopped,first_attempts,first_passed,first_pass_yield,top_code,"
      "median_s,p95_s");
  // The map runs in ascending order of day, the order the program prints, so the lines can be
  // paired by position.
  int line = 1;
  for (const auto& [day, row] : expected) {
    const QStringList cells = csv.OutLines[line++].trimmed().split(',');
    ASSERT_EQ(cells.size(), 11);
    EXPECT_EQ(cells[0], day);
    EXPECT_EQ(cells[1].toLongLong(), row.runs);
    EXPECT_EQ(cells[2].toLongLong(), row.programmed);
    EXPECT_EQ(cells[3].toLongLong(), row.failed);
    EXPECT_EQ(cells[4].toLongLong(), row.stopped);
    // The optional figures are read without a check. That relies on the generated data giving each
    // day a first attempt that counts and at least one success.
    EXPECT_EQ(cells[7], QString::number(*row.FirstPassYield(), 'f', 1));
    EXPECT_EQ(cells[8], row.topCode ? QString::number(*row.topCode) : QString());
    // Milliseconds are printed as seconds with three decimals, so 12345 becomes 12.345 and nothing
    // is lost.
    EXPECT_EQ(cells[9], QString::number(double(*row.medianMs) / 1000.0, 'f', 3));
    EXPECT_EQ(cells[10], QString::number(double(*row.p95Ms) / 1000.0, 'f', 3));
  }
  // The table: a header and a line a day.
  const TCliResult table = station.Cli(
      {"journal", "--summary", "--by", "day", "--since", "2024-05-02", "--until", "2024-05-02"});
  // Both bounds name the same day and the day still appears, so the end date on the command line
  // takes in the day it names, unlike the filter's until.
  ASSERT_EQ(table.ExitCode, 0) << table.Err.toStdString();
  ASSERT_EQ(table.OutLines.size(), 2);
  EXPECT_TRUE(table.OutLines[0].startsWith("day ")) << table.OutLines[0].toStdString();
  EXPECT_TRUE(table.OutLines[1].startsWith("2024-05-02  ")) << table.OutLines[1].toStdString();

  // Exit code 2 stands for wrong usage: an unknown grouping, a limit on a summary and, below, a
  // grouping without a summary.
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
      ExpectSummary(*got, Expected(all, by, c.filter), by, CountsAnswer(c.filter, by));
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
    ExpectNearTime(qRound64(o["median_s"].toDouble() * 1000), row.medianMs, "median");
    ExpectNearTime(qRound64(o["p95_s"].toDouble() * 1000), row.p95Ms, "p95");
  }
}

namespace {

// Records made by the server itself, as a bulk import would: every outcome,
// images and codes with and without, times from 0 to 30 s (the short ones
// have buckets of their own), over the generated records' days.
const char* const BulkRuns = R"(
INSERT INTO vardel_runs (id, station, "user", program, version, started, ended, transport, target,
                         image_path, image_size, image_sha256, type_label, type_code, override,
                         outcome, code, stage, bytes_acknowledged, attempt)
SELECT CAST(md5('%1' || i) AS uuid), '%1', 'op', 'vardel-cli', '1.0',
       timestamptz '2024-05-01 21:00:00+00' + i * interval '37 seconds',
       timestamptz '2024-05-01 21:00:00+00' + i * interval '37 seconds'
           + (i * 7919 % 30000) * interval '1 millisecond',
       'lan', '10.0.0.' || (i % 7) || ':2101', '/fw/' || (i % 3) || '.bin', 65536,
       CASE i % 3 WHEN 2 THEN NULL ELSE repeat(CAST(i % 2 AS text), 64) END, 'VQN1',
       CASE i % 5 WHEN 0 THEN NULL ELSE '51' END, false,
       (ARRAY['succeeded', 'succeeded', 'failed', 'no-echo-reply', 'stopped', 'not-started',
              'succeeded'])[1 + i % 7],
       CASE i % 7 WHEN 2 THEN 9 + i % 11 WHEN 3 THEN CASE WHEN i % 2 = 0 THEN 4 END
                  WHEN 4 THEN 50 WHEN 5 THEN NULL ELSE 0 END,
       'done', 65536, 1 + CAST(i % 4 = 0 AS integer)
FROM generate_series(0, %2 - 1) AS i)";

// Every grouping and filter a summary takes: those the counts answer, and
// those that still read the rows (a target, a text, a span that does not
// begin and end on whole hours).
std::vector<TCase> CountedFilters() {
  std::vector<TCase> cases = Filters("station-b");
  TJournalFilter ragged;
  ragged.since = "2024-05-02T00:10:00.000Z";
  ragged.until = "2024-05-02T13:30:00.000Z";
  TJournalFilter hours;
  hours.since = "2024-05-01T23:00:00.000Z";
  hours.until = "2024-05-02T13:00:00.000Z";
  TJournalFilter text;
  text.text = "a.bin";
  TJournalFilter failed;
  failed.failedOnly = true;
  TJournalFilter bar;
  bar.outcomes = {"failed", "no-echo-reply"};
  TJournalFilter mixed;
  mixed.outcomes = {"succeeded", "stopped"};
  mixed.station = "station-c";
  TJournalFilter code;
  code.code = 9;
  TJournalFilter zero;
  zero.code = 0;
  zero.since = "2024-05-02T00:00:00.000Z";
  cases.insert(cases.end(), {{"ragged span", ragged},
                             {"hours", hours},
                             {"text", text},
                             {"failed", failed},
                             {"bar", bar},
                             {"mixed", mixed},
                             {"code", code},
                             {"code 0 since", zero}});
  return cases;
}

std::map<QString, TSummaryRow> ByGroup(const std::vector<TSummaryRow>& rows) {
  std::map<QString, TSummaryRow> map;
  for (const TSummaryRow& row : rows) map[row.group] = row;
  return map;
}

}  // namespace

class SharedJournalCounts : public TPostgresSuite<SharedJournalCounts> {
 protected:
  // A statement as the journal's owner, without a station's time-outs.
  bool Exec(const QString& db, const QString& sql, qint64* number = nullptr) {
    return Exec(db, QStringList{sql}, number);
  }
  // Statements in turn on one connection; `number` from the last.
  bool Exec(const QString& db, const QStringList& statements, qint64* number = nullptr) {
    bool done = false;
    {
      QSqlDatabase owner = SqlConnections::Add("QPSQL", "counts-owner");
      owner.setHostName(server->Host());
      owner.setPort(server->Port());
      owner.setUserName("vardel");
      owner.setDatabaseName(db);
      done = owner.open();
      QSqlQuery query(owner);
      for (const QString& sql : statements) {
        if (!done) break;
        done = query.exec(sql);
        if (!done)
          ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
      }
      if (done && number) *number = query.next() ? query.value(0).toLongLong() : -1;
      owner.close();
    }
    SqlConnections::Remove("counts-owner");
    return done;
  }
  TJournalUrl Url(const QString& db) {
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    EXPECT_TRUE(Exec("postgres", "CREATE DATABASE " + db));
    QString error;
    return *ParseJournalUrl(server->Url(db), &error);
  }
  // Every grouping and filter from the counts (where they answer) against
  // the same summary read from the rows.
  void ExpectRowsFigures(TSharedJournal& shared) {
    ASSERT_TRUE(shared.Open()) << shared.Error().toStdString();
    ASSERT_TRUE(shared.HasCounts());
    int counted = 0;
    for (const TCase& c : CountedFilters())
      for (const TSummaryBy by : AllGroupings) {
        SCOPED_TRACE(std::string(c.name) + " by " + SummaryByName(by).toStdString());
        QString error;
        const auto got = Summarize(shared, c.filter, by, &error);
        ASSERT_TRUE(got) << error.toStdString();
        const auto rows = SummarizeOn(shared.Database(), c.filter, by, shared.Dialect(), &error);
        ASSERT_TRUE(rows) << error.toStdString();
        ASSERT_FALSE(rows->empty());
        ExpectSummary(*got, ByGroup(*rows), by, CountsAnswer(c.filter, by));
        counted += CountsAnswer(c.filter, by);
        // The charts' figures, without the times: the same counts.
        const auto untimed = Summarize(shared, c.filter, by, &error, false);
        ASSERT_TRUE(untimed) << error.toStdString();
        ASSERT_EQ(untimed->size(), got->size());
        for (size_t i = 0; i < got->size(); ++i) {
          TSummaryRow same = (*got)[i];
          if (CountsAnswer(c.filter, by)) {
            EXPECT_FALSE((*untimed)[i].medianMs || (*untimed)[i].p95Ms) << Describe(same);
            same.medianMs = same.p95Ms = std::nullopt;
          }
          EXPECT_EQ(Describe((*untimed)[i]), Describe(same));
        }
      }
    // Five groupings by eight filters the counts answer.
    EXPECT_EQ(counted, 40);
  }
};

// The counts kept by the trigger: filled once from the rows of a journal
// made before them, then added to by a station's inserts, by --sync of the
// records a station kept and by a bulk INSERT by hand; a record sent twice counts once, and a
// session that moves counted rows counts nothing.
TEST_F(SharedJournalCounts, EveryGroupingAndFilterEqualsTheRowsAfterEveryWayOfWriting) {
  const TJournalUrl url = Url("counted");
  {
    TSharedJournal shared(url);
    ASSERT_EQ(shared.Init(), SharedSchemaVersion) << shared.Error().toStdString();
  }
  // A journal of the version before: rows and no counts.
  ASSERT_TRUE(Exec("counted",
                   "DROP TRIGGER vardel_runs_count ON vardel_runs; DROP TABLE vardel_run_counts, "
                   "vardel_run_times; UPDATE vardel_schema_version SET version = 7"));
  ASSERT_TRUE(Exec("counted", QString::fromLatin1(BulkRuns).arg("station-old").arg(700)));
  for (int i = 0; i < 2; ++i) {
    TSharedJournal shared(url);
    ASSERT_EQ(shared.Init(), SharedSchemaVersion) << shared.Error().toStdString();
  }
  qint64 counted = 0;
  ASSERT_TRUE(Exec("counted", "SELECT sum(runs) FROM vardel_run_counts", &counted));
  EXPECT_EQ(counted, 700) << "filled once";

  // A station's own inserts, twice: the second finds every record there.
  const auto records = GeneratedRecords({"station-a", "station-b"});
  {
    TSharedJournal shared(url);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(shared.Insert(records)) << shared.Error().toStdString();
  }
  // Records a station kept while the server was away, sent by --sync, twice.
  TStation station("station-s", server->PasswordFile());
  station.Set("VARDEL_JOURNAL", url.Text());
  const auto waiting = GeneratedRecords({"station-s"});
  QString error;
  {
    TLocalJournal local(station.JournalPath());
    ASSERT_TRUE(local.Insert(waiting, true)) << local.Error().toStdString();
  }
  for (const int sent : {420, 0}) {
    const TCliResult r = station.Cli({"journal", "--sync"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(
        r.OutLines.value(0).startsWith(QStringLiteral("journal: %1 records sent").arg(sent)))
        << r.OutLines.join('\n').toStdString();
  }
  // A bulk INSERT by hand.
  ASSERT_TRUE(Exec("counted", QString::fromLatin1(BulkRuns).arg("station-c").arg(3000)));
  // Rows moved by a session that says so are counted already.
  qint64 unchanged = 0;
  ASSERT_TRUE(Exec("counted",
                   QStringList{"BEGIN", "SET LOCAL vardel.no_count = 'on'",
                               QString::fromLatin1(BulkRuns).arg("station-moved").arg(50),
                               "SELECT count(*) FROM vardel_run_counts WHERE station = "
                               "'station-moved'"},
                   &unchanged));
  EXPECT_EQ(unchanged, 0);
  ASSERT_TRUE(Exec("counted", "SELECT sum(runs) FROM vardel_run_counts", &counted));
  qint64 rows = 0;
  ASSERT_TRUE(Exec("counted", "SELECT count(*) FROM vardel_runs", &rows));
  EXPECT_EQ(rows, 700 + 2 * 420 + 3000);
  EXPECT_EQ(counted, rows);

  TSharedJournal shared(url);
  ExpectRowsFigures(shared);

  // The summaries do read the counts: a count changed by hand shows, in
  // vardel-cli's output too.
  ASSERT_TRUE(Exec("counted",
                   "UPDATE vardel_run_counts SET runs = runs + 1000 WHERE ctid = (SELECT ctid "
                   "FROM vardel_run_counts WHERE station = 'station-c' AND outcome = 'stopped' "
                   "LIMIT 1)"));
  const auto got = Summarize(shared, {}, TSummaryBy::Station, &error);
  ASSERT_TRUE(got) << error.toStdString();
  const auto rowsSummary =
      SummarizeOn(shared.Database(), {}, TSummaryBy::Station, shared.Dialect(), &error);
  ASSERT_TRUE(rowsSummary) << error.toStdString();
  const auto byStation = ByGroup(*got), fromRows = ByGroup(*rowsSummary);
  EXPECT_EQ(byStation.at("station-c").stopped, fromRows.at("station-c").stopped + 1000);
  const TCliResult cli = station.Cli({"journal", "--summary", "--by", "station", "--json"});
  ASSERT_EQ(cli.ExitCode, 0) << cli.Err.toStdString();
  bool shown = false;
  for (const QString& line : cli.OutLines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    if (o["station"].toString() != "station-c") continue;
    shown = true;
    EXPECT_EQ(o["stopped"].toInteger(), byStation.at("station-c").stopped);
  }
  EXPECT_TRUE(shown) << cli.OutLines.join('\n').toStdString();
}

// The trigger on a runs table partitioned by month (PostgreSQL 15: a
// statement trigger on the partitioned table sees the rows of every
// partition in its transition table).
TEST_F(SharedJournalCounts, APartitionedRunsTableCountsTheSame) {
  const TJournalUrl url = Url("parted");
  {
    TSharedJournal shared(url);
    ASSERT_EQ(shared.Init(), SharedSchemaVersion) << shared.Error().toStdString();
  }
  ASSERT_TRUE(Exec("parted",
                   "ALTER TABLE vardel_runs RENAME TO vardel_runs_flat; "
                   "CREATE TABLE vardel_runs (LIKE vardel_runs_flat INCLUDING DEFAULTS) "
                   "PARTITION BY RANGE (started); "
                   "CREATE TABLE vardel_runs_2024_05 PARTITION OF vardel_runs FOR VALUES FROM "
                   "('2024-05-01 00:00+00') TO ('2024-06-01 00:00+00'); "
                   "CREATE TABLE vardel_runs_2024_04 PARTITION OF vardel_runs FOR VALUES FROM "
                   "('2024-04-01 00:00+00') TO ('2024-05-01 00:00+00')"));
  ASSERT_TRUE(Exec("parted", QString::fromLatin1(CreateCountTrigger)));
  ASSERT_TRUE(Exec("parted", QString::fromLatin1(BulkRuns).arg("station-c").arg(2000)));
  // Rows of the month before, in one statement with this month's.
  ASSERT_TRUE(Exec("parted", QString::fromLatin1(BulkRuns)
                                 .arg("station-d")
                                 .arg(900)
                                 .replace("2024-05-01 21:00:00+00", "2024-04-30 20:00:00+00")));
  qint64 counted = 0, april = 0;
  ASSERT_TRUE(Exec("parted", "SELECT sum(runs) FROM vardel_run_counts", &counted));
  ASSERT_TRUE(Exec("parted", "SELECT count(*) FROM vardel_runs_2024_04", &april));
  EXPECT_EQ(counted, 2900);
  EXPECT_GT(april, 0);
  TSharedJournal shared(url);
  ASSERT_TRUE(shared.Open()) << shared.Error().toStdString();
  for (const TSummaryBy by : AllGroupings) {
    SCOPED_TRACE(SummaryByName(by).toStdString());
    QString error;
    const auto got = Summarize(shared, {}, by, &error);
    ASSERT_TRUE(got) << error.toStdString();
    const auto rows = SummarizeOn(shared.Database(), {}, by, shared.Dialect(), &error);
    ASSERT_TRUE(rows) << error.toStdString();
    ExpectSummary(*got, ByGroup(*rows), by, CountsAnswer({}, by));
  }
}
