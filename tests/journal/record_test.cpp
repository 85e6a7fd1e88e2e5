// The record's forms: the outcome and stage names, JSON Lines, CSV with its
// formula guard, the date bounds of the filters and the shared journal's URL.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "journal/journal_format.h"
#include "journal/journal_url.h"
#include "journal/run_record.h"
#include "support/csv_reader.h"

namespace {

// The record the format tests share. device and type_label are left unset, so they stand for the
// null fields. The other values are chosen to strain the writers, so a change here can move
// expectations in several tests.
TRunRecord SampleRecord() {
  TRunRecord r;
  r.id = "5b0c1d2e-0000-4000-8000-000000000001";
  r.station = "line-1";
  r.user = "tech";
  r.program = "vardel-cli";
  r.version = "1.0.0.1";
  r.started = "2024-05-01T10:20:30.123Z";
  r.ended = "2024-05-01T10:20:31.456Z";
  r.transport = "lan";
  r.target = "192.168.1.20:2101";
  // Begins with "=", so the CSV guard must act on it. It holds no comma, double quote or line
  // break, so the guard is seen apart from quoting.
  r.imagePath = "=cmd|' /C calc'!A0.bin";
  r.imageSize = 5000;
  r.imageSha256 = "ab";
  r.override = true;
  r.outcome = "failed";
  r.code = 9;
  r.stage = "blocks";
  r.bytesAcknowledged = 4096;
  r.attempt = 2;
  // Line breaks, double quotes and a comma in one value: each must survive CSV quoting and JSON
  // escaping.
  r.log = "Sending data...\n\"quoted\", with comma\n...";
  return r;
}

}  // namespace

// Failed is the one outcome tried with several codes: 1 and 9 stay "failed", while 50 turns the
// name into "stopped". The name thus depends on outcome and code together.
TEST(JournalRecord, OutcomesFollowTheRunResultWhateverItsCode) {
  struct Case {
    TRunOutcome outcome;
    int code;
    const char* name;
  } cases[] = {
      {TRunOutcome::Succeeded, 0, "succeeded"},
      {TRunOutcome::Failed, 9, "failed"},
      {TRunOutcome::Failed, 1, "failed"},
      {TRunOutcome::Failed, 50, "stopped"},
      {TRunOutcome::NoEchoReply, -1, "no-echo-reply"},
      {TRunOutcome::NotStarted, -2, "not-started"},
  };
  for (const Case& c : cases) {
    TRunResult result;
    result.outcome = c.outcome;
    result.code = c.code;
    EXPECT_EQ(OutcomeName(result), c.name) << c.code;
  }
  EXPECT_EQ(RecordStageName(TRunStage::EchoRequest), "echo-request");
  // The stored name is not always the enumerator's spelled out: SizeAnnouncement is written as
  // "size".
  EXPECT_EQ(RecordStageName(TRunStage::SizeAnnouncement), "size");
  EXPECT_EQ(RecordStageName(TRunStage::Done), "done");
}

TEST(JournalRecord, JsonLineHasEveryFieldInOrderWithNulls) {
  TRunRecord r = SampleRecord();
  r.code.reset();
  const QByteArray line = JsonLine(r, false);
  const QJsonObject object = QJsonDocument::fromJson(line).object();
  // Text that does not parse gives an empty object, so this stops the test before the field checks
  // mislead.
  ASSERT_FALSE(object.isEmpty()) << line.constData();
  // One field fewer than the record has, because false leaves the log out.
  EXPECT_EQ(object.keys().size(), RecordFieldCount - 1);
  EXPECT_FALSE(object.contains("log"));
  // A missing key would read as undefined, for which isNull() is false. These checks therefore
  // prove that unset fields are written as null, not dropped.
  EXPECT_TRUE(object["device"].isNull());
  EXPECT_TRUE(object["code"].isNull());
  EXPECT_TRUE(object["type_label"].isNull());
  EXPECT_EQ(object["override"].toBool(), true);
  EXPECT_EQ(object["image_size"].toInt(), 5000);
  EXPECT_EQ(object["target"].toString(), "192.168.1.20:2101");
  // Order has to be checked on the raw bytes, since QJsonObject keeps its keys sorted. Only the
  // first field's place is pinned here.
  EXPECT_TRUE(line.startsWith("{\"id\":\"5b0c1d2e")) << line.constData();
  EXPECT_EQ(QJsonDocument::fromJson(JsonLine(r, true)).object()["log"].toString(), r.log);
}

// The guard goes by type as well as text: the string "-1" gets an apostrophe, the number -5 does
// not. It is applied before quoting, so "=x,y" becomes '=x,y and then "'=x,y". A tab counts only
// at the start of a cell. Null and empty text both give an empty cell.
TEST(JournalRecord, CsvCellsAreQuotedAndNeverFormulas) {
  struct Case {
    QVariant in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"=1+1", "'=1+1"},
      {"+31 20", "'+31 20"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=x,y", "\"'=x,y\""},
      {"", ""},
      {"\t=1+1", "'\t=1+1"},
      {"\r=1+1", "\"'\r=1+1\""},
      {"a\tb", "a\tb"},
      {qint64(-5), "-5"},
      {qint64(42), "42"},
      {true, "true"},
      {QVariant(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvCell(c.in), c.out) << c.in.toString().toStdString();
}

TEST(JournalRecord, CsvRecordParsesBackToItsFields) {
  const TRunRecord r = SampleRecord();
  const auto rows = ParseCsv(CsvHeader(true) + CsvRecord(r, true));
  // Two rows exactly: the line breaks inside the log must stay within its quoted cell and not
  // start rows of their own.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], FieldNames(true));
  ASSERT_EQ(rows[1].size(), RecordFieldCount);
  // The enumerators serve as column indexes, so their order must match the order in which the
  // fields are written.
  EXPECT_EQ(rows[1][int(TRecordField::Log)], r.log);
  // Reading back does not undo the guard: the apostrophe stays part of the cell.
  EXPECT_EQ(rows[1][int(TRecordField::ImagePath)], "'" + r.imagePath);
  EXPECT_EQ(rows[1][int(TRecordField::Code)], "9");
  EXPECT_EQ(rows[1][int(TRecordField::Device)], "");
  EXPECT_EQ(rows[1][int(TRecordField::Override)], "true");
}

// endOfDay moves only a bare date, to the start of the next day, across a year's end too; a text
// with a time keeps it. A time without a zone is taken as UTC, and an offset is converted:
// 12:20:30+02:00 becomes 10:20:30Z. Text that is no valid date gives an empty bound.
TEST(JournalRecord, DateBounds) {
  struct Case {
    const char* text;
    bool endOfDay;
    const char* bound;
  } cases[] = {
      {"2024-05-01", false, "2024-05-01T00:00:00.000Z"},
      {"2024-05-01", true, "2024-05-02T00:00:00.000Z"},
      {"2024-12-31", true, "2025-01-01T00:00:00.000Z"},
      {"2024-05-01T10:20:30Z", true, "2024-05-01T10:20:30.000Z"},
      {"2024-05-01T10:20:30", false, "2024-05-01T10:20:30.000Z"},
      {"2024-05-01T12:20:30+02:00", false, "2024-05-01T10:20:30.000Z"},
      {"yesterday", false, ""},
      {"2024-13-01", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DateBound(c.text, c.endOfDay), c.bound) << c.text;
}

// A URL without a port gets 5432, and one without a user leaves the user empty. A password is
// refused in the user part, even an empty one after "qa:", and in the query. An sslmode holding an
// escaped ";" and "=" is refused, as it would spell a second option.
TEST(JournalUrl, TakesLibpqUrlsAndRefusesPasswords) {
  struct Case {
    const char* text;
    bool taken;
    const char* user;
    const char* host;
    int port;
    const char* db;
    const char* errorPart;
  } cases[] = {
      {"postgresql://qa@db.line:5433/journal", true, "qa", "db.line", 5433, "journal", ""},
      {"postgres://127.0.0.1/journal", true, "", "127.0.0.1", 5432, "journal", ""},
      {"postgresql://qa@db/j?sslmode=require", true, "qa", "db", 5432, "j", ""},
      {"postgresql://qa:secret@db:5432/journal", false, "", "", 0, "", "password"},
      {"postgresql://qa:@db:5432/journal", false, "", "", 0, "", "password"},
      {"mysql://qa@db/journal", false, "", "", 0, "", "not a PostgreSQL URL"},
      {"postgresql:///journal", false, "", "", 0, "", "no host"},
      {"postgresql://qa@db/j?host=/tmp", false, "", "", 0, "", "sslmode"},
      {"postgresql://qa@db/j?sslmode=x%3Bdbname%3Dother", false, "", "", 0, "", "sslmode"},
      {"postgresql://q%27a@db/j", false, "", "", 0, "", "only letters"},
      // A port's colon is no password's, with or without a user.
      {"postgresql://127.0.0.1:5432/db", true, "", "127.0.0.1", 5432, "db", ""},
      {"postgresql://db.line:6000/j?sslmode=disable", true, "", "db.line", 6000, "j", ""},
      {"postgresql://u:p@h/db", false, "", "", 0, "", "password"},
      {"postgresql://u@h/db?password=p", false, "", "", 0, "", "password"},
      {"postgresql://h:5432/db?password=p", false, "", "", 0, "", "password"},
  };
  for (const Case& c : cases) {
    QString error;
    const auto url = ParseJournalUrl(c.text, &error);
    // Stops the whole test on a mismatch, because the checks below dereference the optional.
    ASSERT_EQ(url.has_value(), c.taken) << c.text << " " << error.toStdString();
    if (!c.taken) {
      EXPECT_TRUE(error.contains(c.errorPart)) << c.text << ": " << error.toStdString();
      continue;
    }
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->dbname, c.db);
    EXPECT_FALSE(url->Text().contains("secret"));
  }
}
