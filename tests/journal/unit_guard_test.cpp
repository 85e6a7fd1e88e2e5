// The guard against a unit programmed twice by mistake: which scanned text is
// taken as a serial, and which earlier run refuses a unit, in the local
// journal and in a shared one that every station writes (the shared one
// answers for all of them; this station's records not yet sent count too).

#include "journal/unit_guard.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QTemporaryDir>

#include "journal/journal_url.h"
#include "journal/local_journal.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "support/postgres_suite.h"

namespace {

TRunRecord UnitRun(const QString& id, const QString& station, const QString& started,
                   const QString& serial, const QString& outcome) {
  TRunRecord r;
  r.id = id;
  r.station = station;
  r.program = "vardel-cli";
  r.started = started;
  r.ended = started;
  r.transport = "lan";
  r.target = "127.0.0.1:2101";
  r.outcome = outcome;
  r.stage = "done";
  r.unitSerial = serial;
  return r;
}

TRunRequest For(const QString& serial, const QString& reason = {}) {
  TRunRequest request;
  request.unitSerial = serial;
  request.reprogramReason = reason;
  return request;
}

class UnitGuard : public ::testing::Test {
 protected:
  void SetUp() override { TLanguageChanger().LoadLanguage("EN"); }
  void TearDown() override { ResetMessageCatalogue(); }
};

TEST_F(UnitGuard, ScannedTextIsTakenOnlyPrintableAndBounded) {
  const struct {
    QString text;
    const char* problem;  // the start of the refusal; empty: taken
  } cases[] = {
      {"7734-0012", ""},
      {QString(64, 'x'), ""},
      {QString::fromUtf8("Ü-7734 ąę"), ""},
      {"", "An empty serial"},
      {QString(65, 'x'), "The text xxxx"},
      {"77\x1b[2J34", "77\x1b[2J34 holds a control character"},
      {"77\a34", "77\a34 holds a control character"},
      {"77\x7f", "77\x7f holds a control character"},
      {QString::fromUtf8("77\u202e43"), "77"},  // a right-to-left override
      {QString::fromUtf8("77\u008534"), "77"},  // next line (C1)
      {QString::fromUtf8("77\u202834"), "77"},  // line separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QString problem = SerialProblem(c.text);
    if (*c.problem == 0)
      EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    else
      EXPECT_TRUE(problem.startsWith(QString::fromUtf8(c.problem)) && !problem.isEmpty())
          << problem.toStdString();
  }
  EXPECT_TRUE(SerialProblem(QString(65, 'x')).contains("longer than 64 characters"));
  EXPECT_FALSE(ReprogramReasonProblem("rework after test").size());
  EXPECT_TRUE(ReprogramReasonProblem("  ").size());
  EXPECT_TRUE(ReprogramReasonProblem("why\x1b").size());
  EXPECT_TRUE(ReprogramReasonProblem(QString(MaxReprogramReasonLength + 1, 'r')).size());
}

TEST_F(UnitGuard, ALineLosesItsEndAndItsBlanksOnly) {
  EXPECT_EQ(SerialOfLine("7734-0012\r\n"), "7734-0012");
  EXPECT_EQ(SerialOfLine(" \t7734 0012 \n"), "7734 0012");
  EXPECT_EQ(SerialOfLine("\x1b[2J\n"), "\x1b[2J");
  EXPECT_EQ(SerialOfLine("  \r\n"), "");
}

// The local journal alone: the newest successful run of the unit refuses it,
// a failed or stopped one does not; a reason lets it go; the checks come in
// order.
TEST_F(UnitGuard, ASuccessfulRunInTheLocalJournalRefusesTheUnit) {
  QTemporaryDir dir;
  const QString path = dir.filePath("journal.sqlite");
  const TJournalSource source{path, std::nullopt};
  // No journal yet: nothing was programmed.
  EXPECT_TRUE(UnitGuardRefusal(source, "A-1").isEmpty());
  {
    TLocalJournal local(path);
    ASSERT_TRUE(local.OpenForWriting()) << local.Error().toStdString();
    ASSERT_TRUE(local.Insert({UnitRun("00000000-0000-0000-0000-000000000001", "line-1",
                                      "2027-01-02T08:00:00.000Z", "A-1", "succeeded"),
                              UnitRun("00000000-0000-0000-0000-000000000002", "line-2",
                                      "2027-01-03T09:30:00.000Z", "A-1", "succeeded"),
                              UnitRun("00000000-0000-0000-0000-000000000003", "line-1",
                                      "2027-01-04T10:00:00.000Z", "A-1", "failed"),
                              UnitRun("00000000-0000-0000-0000-000000000004", "line-1",
                                      "2027-01-04T10:00:00.000Z", "B-2", "failed"),
                              UnitRun("00000000-0000-0000-0000-000000000005", "line-1",
                                      "2027-01-04T11:00:00.000Z", "C-3", "stopped")},
                             false))
        << local.Error().toStdString();
  }
  EXPECT_EQ(UnitGuardRefusal(source, "A-1"),
            "Unit A-1 was programmed already, at the station line-2 on 2027-01-03T09:30:00.000Z: "
            "it is not programmed again unless a reason is given (vardel-cli --reprogram REASON; "
            "the station window asks for one).");
  for (const char* other : {"B-2", "C-3", "a-1", "A-1 "})
    EXPECT_TRUE(UnitGuardRefusal(source, other).isEmpty()) << other;

  int flushed = 0;
  const TRunAdmission guard = UnitGuardAdmission(source, [&flushed] { ++flushed; });
  EXPECT_TRUE(guard(For("A-1")).startsWith("Unit A-1 was programmed already"));
  EXPECT_EQ(flushed, 1);
  EXPECT_TRUE(guard(For("A-1", "rework")).isEmpty());
  // A run without a unit costs no look into the journal.
  EXPECT_TRUE(guard(For("")).isEmpty());
  EXPECT_EQ(flushed, 1);

  const TRunAdmission released = [](const TRunRequest&) { return QString("not released"); };
  EXPECT_EQ(BothAdmissions(released, guard)(For("A-1")), "not released");
  EXPECT_EQ(BothAdmissions({}, guard)(For("A-1")), guard(For("A-1")));
  EXPECT_FALSE(BothAdmissions({}, {}));
}

// A journal that cannot be read cannot tell: the unit is not programmed.
TEST_F(UnitGuard, AJournalThatCannotBeReadRefusesSayingWhy) {
  QTemporaryDir dir;
  const QString path = dir.filePath("journal.sqlite");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("this is no database, only its name");
  file.close();
  const QString refusal = UnitGuardRefusal({path, std::nullopt}, "A-1");
  EXPECT_TRUE(
      refusal.startsWith("Cannot tell whether unit A-1 was programmed before, so it is not "
                         "programmed: "))
      << refusal.toStdString();
  EXPECT_TRUE(refusal.contains(path)) << refusal.toStdString();
}

class SharedUnitGuard : public TPostgresSuite<SharedUnitGuard, UnitGuard> {};

// Another station's run in the shared journal refuses the unit here; this
// station's own run that waits to be sent does too; a server away leaves the
// local journal to answer.
TEST_F(SharedUnitGuard, AnyStationsRunInTheSharedJournalRefusesTheUnit) {
  qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
  QString error;
  const std::optional<TJournalUrl> url = ParseJournalUrl(server->Url(), &error);
  ASSERT_TRUE(url) << error.toStdString();
  {
    TSharedJournal shared(*url);
    ASSERT_TRUE(shared.Init()) << shared.Error().toStdString();
    ASSERT_TRUE(shared.Insert({UnitRun("00000000-0000-0000-0000-0000000000a1", "line-7",
                                       "2027-01-02T08:00:00.000Z", "S-1", "succeeded")}))
        << shared.Error().toStdString();
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("journal.sqlite");
  {
    TLocalJournal local(path);
    ASSERT_TRUE(local.OpenForWriting());
    ASSERT_TRUE(local.Insert({UnitRun("00000000-0000-0000-0000-0000000000b1", "here",
                                      "2027-01-03T08:00:00.000Z", "L-1", "succeeded")},
                             true));
  }
  const TJournalSource source{path, url};
  EXPECT_TRUE(UnitGuardRefusal(source, "S-1").contains("at the station line-7 on 2027-01-02T08"))
      << UnitGuardRefusal(source, "S-1").toStdString();
  EXPECT_TRUE(UnitGuardRefusal(source, "L-1").contains("at the station here on 2027-01-03T08"));
  EXPECT_TRUE(UnitGuardRefusal(source, "N-1").isEmpty());

  ASSERT_TRUE(server->Stop());
  EXPECT_TRUE(UnitGuardRefusal(source, "S-1").isEmpty()) << "only this station's runs are known";
  EXPECT_FALSE(UnitGuardRefusal(source, "L-1").isEmpty());
  ASSERT_TRUE(server->Start());
}

// A shared journal older than the unit's columns holds no station's serial:
// it cannot tell, and this station's own journal answers alone.
TEST_F(SharedUnitGuard, ASharedJournalWithoutUnitColumnsLeavesTheLocalOneToAnswer) {
  qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
  QString error;
  const std::optional<TJournalUrl> url = ParseJournalUrl(server->Url("older"), &error);
  ASSERT_TRUE(url) << error.toStdString();
  {
    QSqlDatabase owner = SqlConnections::Add("QPSQL", "unit-guard-owner");
    owner.setHostName(server->Host());
    owner.setPort(server->Port());
    owner.setUserName("vardel");
    owner.setDatabaseName("postgres");
    ASSERT_TRUE(owner.open());
    QSqlQuery(owner).exec("CREATE DATABASE older");
    owner.close();
  }
  SqlConnections::Remove("unit-guard-owner");
  {
    TSharedJournal shared(*url);
    ASSERT_TRUE(shared.Init()) << shared.Error().toStdString();
    ASSERT_TRUE(shared.Insert({UnitRun("00000000-0000-0000-0000-0000000000c1", "line-7",
                                       "2027-01-02T08:00:00.000Z", "S-1", "succeeded")}));
    // As a server of the schema before the unit's columns has it.
    QSqlQuery query(shared.Database());
    ASSERT_TRUE(
        query.exec("ALTER TABLE vardel_runs DROP COLUMN unit_serial, DROP COLUMN "
                   "\"operator\", DROP COLUMN work_order, DROP COLUMN confirmation"));
    ASSERT_TRUE(query.exec("UPDATE vardel_schema_version SET version = 6"));
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("journal.sqlite");
  {
    TLocalJournal local(path);
    ASSERT_TRUE(local.OpenForWriting());
    ASSERT_TRUE(local.Insert({UnitRun("00000000-0000-0000-0000-0000000000d1", "here",
                                      "2027-01-03T08:00:00.000Z", "L-1", "succeeded")},
                             true));
  }
  const TJournalSource source{path, url};
  EXPECT_TRUE(UnitGuardRefusal(source, "S-1").isEmpty());
  EXPECT_TRUE(UnitGuardRefusal(source, "L-1").contains("at the station here"));
}

}  // namespace
