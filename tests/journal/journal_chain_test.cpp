// Each station's chain of records: what its digest covers, that the local
// and the shared journal keep it through the spool, two writers and the
// sending, and that `journal --verify` finds and names a record edited,
// removed, inserted or moved with SQL, in either journal.

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <thread>

#include "journal/journal.h"
#include "journal/journal_env.h"
#include "journal/journal_spool.h"
#include "journal/local_journal.h"
#include "journal/record_chain.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/postgres_suite.h"

namespace {

// A record as a run writes it: its id a UUID, as the shared journal keeps it.
TRunRecord ChainRun(int i, const QString& station = "s1") {
  TRunRecord r;
  r.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
  r.station = station;
  r.user = "u";
  r.program = "vardel-cli";
  r.version = "1";
  r.started = QStringLiteral("2024-05-01T08:%1:00.000Z").arg(i % 60, 2, 10, QLatin1Char('0'));
  r.ended = r.started;
  r.transport = "lan";
  r.target = QStringLiteral("10.0.0.%1:2101").arg(i);
  r.imagePath = "/fw/a.bin";
  r.imageSize = 4096;
  r.imageSha256 = QString(64, 'a');
  r.outcome = "succeeded";
  r.code = 0;
  r.stage = "done";
  r.bytesAcknowledged = 4096;
  r.log = QStringLiteral("line 1\nline %1").arg(i);
  return r;
}

QString Id(int i) { return ChainRun(i).id; }

// Records 1..count of station s1, and as many of s2 between them.
std::vector<TRunRecord> Interleaved(int count) {
  std::vector<TRunRecord> records;
  for (int i = 1; i <= count; ++i) {
    records.push_back(ChainRun(i, "s1"));
    records.push_back(ChainRun(100 + i, "s2"));
  }
  return records;
}

std::optional<TChainReport> VerifyLocal(TLocalJournal& local, QString* why) {
  if (!local.OpenForReading()) {
    *why = local.Error();
    return std::nullopt;
  }
  return VerifyChains(local, "substr('00000000000000000000' || rowid, -20)", why);
}

// The breaks that name the record `id`.
std::vector<TChainBreak> BreaksOf(const TChainReport& report, const QString& id) {
  std::vector<TChainBreak> found;
  for (const TChainBreak& b : report.breaks)
    if (b.id == id) found.push_back(b);
  return found;
}

std::string Describe(const TChainReport& report) {
  std::string text;
  for (const TChainBreak& b : report.breaks)
    text += (b.station + " " + b.id + " " + b.what + "\n").toStdString();
  return text;
}

// A change made with SQL behind the journal's back, the record it must be
// found at and a word of what was wrong; written for either journal (the
// tables' names are put in).
struct TTamper {
  const char* name;
  const char* sql;  // %1: the runs' table
  int namedRecord;  // the record the break names
  const char* what;
};

const TTamper Tampers[] = {
    {"target", "UPDATE %1 SET target = '10.0.0.99:2101' WHERE id = '%3'", 3, "edited"},
    {"outcome", "UPDATE %1 SET outcome = 'failed' WHERE id = '%3'", 3, "edited"},
    {"code", "UPDATE %1 SET code = NULL WHERE id = '%3'", 3, "edited"},
    {"log", "UPDATE %1 SET log = log || 'x' WHERE id = '%3'", 3, "edited"},
    {"image", "UPDATE %1 SET image_sha256 = 'bb' WHERE id = '%3'", 3, "edited"},
    {"started", "UPDATE %1 SET started = '2020-01-01T00:00:00.000Z' WHERE id = '%4'", 4, "edited"},
    {"the newest", "UPDATE %1 SET \"user\" = 'v' WHERE id = '%6'", 6, "edited"},
    {"removed", "DELETE FROM %1 WHERE id = '%3'", 4, "removed"},
    {"inserted unchained",
     "INSERT INTO %1 (id, station, \"user\", program, started, ended, override, outcome, attempt) "
     "SELECT '%9', station, \"user\", program, started, ended, override, outcome, attempt "
     "FROM %1 WHERE id = '%3'",
     9, "inserted"},
    {"inserted in place",
     "INSERT INTO %1 (id, station, \"user\", program, started, ended, override, outcome, attempt, "
     "chain_seq, chain_prev, chain_digest) "
     "SELECT '%9', station, \"user\", program, started, ended, override, 'failed', attempt, "
     "chain_seq, chain_prev, chain_digest FROM %1 WHERE id = '%3'",
     9, "inserted"},
    {"swapped", "UPDATE %1 SET chain_seq = 7 - chain_seq WHERE id IN ('%3', '%4')", 3,
     "out of order"},
};

QString TamperSql(const TTamper& t, const QString& table, const QString& idType = "TEXT") {
  QString sql = QString::fromLatin1(t.sql).replace("SELECT '%9'", "SELECT CAST('%9' AS %2)");
  sql.replace("%2", idType);
  // Ids by their number: %3 is record 3's.
  for (const int i : {9, 6, 4, 3}) sql.replace(QStringLiteral("%%1").arg(i), Id(i));
  return sql.replace("%1", table);
}

class LocalChain : public ::testing::Test {
 protected:
  QString Path() const { return dir.path() + "/journal.sqlite"; }
  // SQL on the file as sqlite3 would, beside the journal.
  bool Exec(const QString& sql) {
    bool ok = false;
    {
      QSqlDatabase db = SqlConnections::Add("QSQLITE", "tamper");
      db.setDatabaseName(Path());
      QSqlQuery query(db);
      ok = db.open() && query.exec(sql);
      if (!ok) ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }
    SqlConnections::Remove("tamper");
    return ok;
  }
  TChainReport Verify() {
    TLocalJournal local(Path());
    QString why;
    const auto report = VerifyLocal(local, &why);
    EXPECT_TRUE(report) << why.toStdString();
    return report.value_or(TChainReport{});
  }
  QTemporaryDir dir;
};

TEST(RecordChain, TheDigestCoversEveryStoredFieldAndTheLink) {
  TRunRecord r = ChainRun(1);
  TChainHead head;
  LinkRecord(r, head);
  EXPECT_EQ(r.chainSeq, 1);
  EXPECT_EQ(r.chainPrev, ChainStart);
  EXPECT_EQ(head.digest, r.chainDigest);
  EXPECT_EQ(r.chainDigest, Sha256Hex(RecordChainText(r)));
  // The text is the documented one: each field by name, null or its length
  // and bytes.
  const QByteArray text = RecordChainText(r);
  EXPECT_TRUE(
      text.startsWith("vardel-journal-record-1\nid 36:00000000-0000-4000-8000-000000000001\n"
                      "station 2:s1\n"));
  EXPECT_TRUE(text.contains("\ndevice -\n"));
  EXPECT_TRUE(text.contains("\noverride 1:0\n"));
  EXPECT_TRUE(text.contains("\nlog 13:line 1\nline 1\n"));
  EXPECT_TRUE(text.endsWith("\nchain_seq 1:1\nchain_prev 64:" + ChainStart.toLatin1() + "\n"));
  // Any field changed, its null made empty, or the link changed: another digest.
  std::vector<TRunRecord> changed;
  for (int f = 0; f < RecordFieldCount; ++f) {
    TRunRecord c = r;
    const QVariant v = FieldValue(c, f);
    if (v.typeId() == QMetaType::Bool)
      SetFieldValue(c, f, !v.toBool());
    else if (v.typeId() == QMetaType::LongLong)
      SetFieldValue(c, f, v.toLongLong() + 1);
    else if (!v.isValid())
      SetFieldValue(c, f, QString(""));
    else
      SetFieldValue(c, f, v.toString() + "x");
    changed.push_back(c);
  }
  TRunRecord link = r;
  link.chainPrev = QString(64, 'f');
  changed.push_back(link);
  TRunRecord place = r;
  place.chainSeq = 2;
  changed.push_back(place);
  TRunRecord code = r;
  code.code.reset();
  changed.push_back(code);
  for (size_t i = 0; i < changed.size(); ++i)
    EXPECT_NE(RecordDigest(changed[i]), r.chainDigest)
        << (i < RecordFieldCount ? FieldInfo(int(i)).name : "link");
  // A text's bytes cannot move into the next field unseen.
  TRunRecord a = r, b = r;
  a.version = "1";
  a.transport = "lan";
  b.version = "1\ntransport 3:lan";
  b.transport = QString();
  EXPECT_NE(RecordDigest(a), RecordDigest(b));
}

TEST_F(LocalChain, EachStationHasItsChainAndAnUntouchedJournalHolds) {
  {
    TLocalJournal local(Path());
    const auto records = Interleaved(3);
    ASSERT_TRUE(local.Insert({records.begin(), records.begin() + 2}, true));
    ASSERT_TRUE(local.Insert({records.begin() + 2, records.end()}, true));
    // The same record again is kept once and takes no place.
    ASSERT_TRUE(local.Insert({records[0]}, true));
    ASSERT_TRUE(local.Insert({ChainRun(4), ChainRun(5), ChainRun(6)}, false));
  }
  const TChainReport report = Verify();
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.records, 9);
  EXPECT_EQ(report.chained, 9);
  EXPECT_EQ(report.unchained, 0);
  EXPECT_EQ(report.stations, 2);
  {
    QSqlDatabase db = SqlConnections::Add("QSQLITE", "read");
    db.setDatabaseName(Path());
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(
        q.exec("SELECT station, group_concat(chain_seq) FROM "
               "(SELECT station, chain_seq FROM runs ORDER BY rowid) GROUP BY station"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(1).toString(), "1,2,3,4,5,6");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(1).toString(), "1,2,3");
  }
  SqlConnections::Remove("read");
}

TEST_F(LocalChain, EachChangeWithSqlIsFoundAndNamed) {
  for (const TTamper& t : Tampers) {
    SCOPED_TRACE(t.name);
    QFile::remove(Path());
    {
      TLocalJournal local(Path());
      ASSERT_TRUE(local.Insert(Interleaved(6), false));
    }
    const TChainReport before = Verify();
    ASSERT_TRUE(before.Holds()) << Describe(before);
    ASSERT_TRUE(Exec(TamperSql(t, "runs")));
    const TChainReport report = Verify();
    EXPECT_FALSE(report.Holds());
    const auto named = BreaksOf(report, Id(t.namedRecord));
    ASSERT_FALSE(named.empty()) << Describe(report);
    EXPECT_TRUE(named[0].what.startsWith(t.what)) << named[0].what.toStdString();
    EXPECT_EQ(named[0].station, "s1");
    EXPECT_FALSE(named[0].started.isEmpty());
    for (const TChainBreak& b : report.breaks) EXPECT_EQ(b.station, "s1") << Describe(report);
  }
}

// A journal of an earlier version: its records have no link, count as
// unchained and start no break; the chain begins with the first new record.
TEST_F(LocalChain, RecordsOfAnEarlierVersionAreUnchained) {
  {
    // Version 5's file: the runs without the chain's columns.
    TLocalJournal local(Path());
    ASSERT_TRUE(local.OpenForWriting()) << local.Error().toStdString();
  }
  ASSERT_TRUE(Exec("DROP INDEX runs_chain"));
  for (const char* column : {"chain_seq", "chain_prev", "chain_digest"})
    ASSERT_TRUE(Exec(QStringLiteral("ALTER TABLE runs DROP COLUMN %1").arg(column)));
  // Nor what came after the chain: the signed releases.
  for (const char* column : {"statement", "signature"})
    ASSERT_TRUE(Exec(QStringLiteral("ALTER TABLE released_images DROP COLUMN %1").arg(column)));
  ASSERT_TRUE(Exec("DROP TABLE release_withdrawals"));
  ASSERT_TRUE(Exec("UPDATE schema_version SET version = 5"));
  for (int i = 1; i <= 3; ++i) {
    const TRunRecord r = ChainRun(i);
    ASSERT_TRUE(Exec(QStringLiteral("INSERT INTO runs (id, station, \"user\", program, started, "
                                    "ended, override, outcome, attempt, pending_send) VALUES "
                                    "('%1', 's1', 'u', 'vardel', '%2', '%2', 0, 'failed', 1, 1)")
                         .arg(r.id, r.started)));
  }
  {
    TLocalJournal local(Path());
    ASSERT_TRUE(local.Insert({ChainRun(4), ChainRun(5)}, true)) << local.Error().toStdString();
    // The old records wait to be sent as they are, the new ones with links.
    const auto unsent = local.Unsent(10);
    ASSERT_TRUE(unsent && unsent->size() == 5);
    EXPECT_FALSE((*unsent)[0].chainSeq);
    EXPECT_EQ((*unsent)[3].chainSeq, 1);
    EXPECT_EQ((*unsent)[3].chainPrev, ChainStart);
    EXPECT_EQ((*unsent)[4].chainPrev, (*unsent)[3].chainDigest);
    EXPECT_EQ((*unsent)[4].chainDigest, RecordDigest((*unsent)[4]));
  }
  const TChainReport report = Verify();
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.unchained, 3);
  EXPECT_EQ(report.chained, 2);
}

// A journal of the version before the unit's fields: its chained records
// keep their digests when the columns are added, and the chain goes on
// through records that name their unit.
TEST_F(LocalChain, UnitFieldsAddedKeepTheChain) {
  {
    TLocalJournal local(Path());
    ASSERT_TRUE(local.Insert({ChainRun(1), ChainRun(2)}, false)) << local.Error().toStdString();
  }
  for (const char* index : {"runs_unit", "runs_order"})
    ASSERT_TRUE(Exec(QStringLiteral("DROP INDEX %1").arg(index)));
  for (const char* column : {"unit_serial", "\"operator\"", "work_order", "confirmation"})
    ASSERT_TRUE(Exec(QStringLiteral("ALTER TABLE runs DROP COLUMN %1").arg(column)));
  ASSERT_TRUE(Exec("UPDATE schema_version SET version = 7"));
  TRunRecord unit = ChainRun(3);
  unit.unitSerial = "7734-0012";
  unit.operatorName = "anna";
  unit.workOrder = "WO-17";
  unit.confirmation = "confirmed 2.5";
  {
    TLocalJournal local(Path());
    ASSERT_TRUE(local.Insert({unit}, false)) << local.Error().toStdString();
    const auto read = local.Select({});
    ASSERT_TRUE(read && read->size() == 3u) << local.Error().toStdString();
    // Newest first.
    EXPECT_EQ((*read)[0].unitSerial, "7734-0012");
    EXPECT_EQ((*read)[0].operatorName, "anna");
    EXPECT_EQ((*read)[0].workOrder, "WO-17");
    EXPECT_EQ((*read)[0].confirmation, "confirmed 2.5");
    EXPECT_TRUE((*read)[2].unitSerial.isNull());
  }
  TChainReport report = Verify();
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.chained, 3);
  // The unit's fields are covered by the digest like the others.
  ASSERT_TRUE(Exec(
      QStringLiteral("UPDATE runs SET unit_serial = '7734-0013' WHERE id = '%1'").arg(unit.id)));
  report = Verify();
  EXPECT_FALSE(report.Holds());
  EXPECT_FALSE(BreaksOf(report, unit.id).empty()) << Describe(report);
}

// Records the local journal could not take at a program's end wait in a
// spool file; the next write takes them in, and they join the chain then.
TEST_F(LocalChain, SpooledRecordsJoinTheChain) {
  QString error;
  ASSERT_FALSE(SpoolRecords(Path(), {ChainRun(1), ChainRun(2)}, &error).isEmpty())
      << error.toStdString();
  {
    TJournal journal({Path(), std::nullopt}, {});
    journal.Add(ChainRun(3));
    journal.Flush();
    journal.Add(ChainRun(4));
    journal.Close();
  }
  for (const QString& spool : SpoolPaths(Path()))
    EXPECT_FALSE(QFile::exists(spool)) << spool.toStdString();
  const TChainReport report = Verify();
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.chained, 4);
  EXPECT_EQ(report.unchained, 0);
}

// Two programs of one station writing the file at once: every record takes
// a place of its own.
TEST_F(LocalChain, TwoWritersAtOnceKeepOneChain) {
  { ASSERT_TRUE(TLocalJournal(Path()).OpenForWriting()); }
  const auto write = [this](int first) {
    TLocalJournal local(Path());
    for (int i = first; i < first + 40; ++i) EXPECT_TRUE(local.Insert({ChainRun(i)}, true));
  };
  std::thread a(write, 1000), b(write, 2000);
  a.join();
  b.join();
  const TChainReport report = Verify();
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.chained, 80);
  EXPECT_EQ(report.stations, 1);
}

// The shared journal on the tests' own PostgreSQL server: a database of each
// test's own.
class SharedChain : public TPostgresSuite<SharedChain> {
 protected:
  static void TearDownTestSuite() {
    for (const QString& name : SqlConnections::Names())
      if (name.startsWith("chain-owner-")) SqlConnections::Remove(name);
    TPostgresSuite::TearDownTestSuite();
  }
  static QSqlDatabase Owner(const QString& db) {
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    const QString name = "chain-owner-" + db;
    if (!SqlConnections::Has(name)) {
      if (db != "postgres") QSqlQuery(Owner("postgres")).exec("CREATE DATABASE " + db);
      QSqlDatabase d = SqlConnections::Add("QPSQL", name);
      d.setHostName(server->Host());
      d.setPort(server->Port());
      d.setUserName("vardel");
      d.setDatabaseName(db);
      d.open();
    }
    return SqlConnections::Get(name);
  }
  static bool Exec(const QString& db, const QString& sql) {
    QSqlQuery query(Owner(db));
    const bool ok = query.exec(sql);
    if (!ok) ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return ok;
  }
  static TJournalUrl Url(const QString& db) {
    Owner(db);
    QString error;
    return *ParseJournalUrl(server->Url(db), &error);
  }
  static TChainReport Verify(const QString& db) {
    TSharedJournal shared(Url(db));
    EXPECT_TRUE(shared.Open()) << shared.Error().toStdString();
    EXPECT_TRUE(shared.HasChain());
    QString why;
    const auto report =
        VerifyChains(shared, TSharedJournal::SqlDialect().stampText.arg("started"), &why);
    EXPECT_TRUE(report) << why.toStdString();
    return report.value_or(TChainReport{});
  }
  // A station's local journal with `records`, all sent to `db`.
  void WriteAndSend(const QString& path, const std::vector<TRunRecord>& records,
                    const QString& db) {
    TLocalJournal local(path);
    ASSERT_TRUE(local.Insert(records, true)) << local.Error().toStdString();
    QString error;
    ASSERT_EQ(SendWaitingRecords(local, Url(db), &error), int(records.size()))
        << error.toStdString();
  }
  QTemporaryDir dir;
};

// Two stations writing and sending at once: each its own chain, the same in
// the shared journal as in its local one; a record sent again changes
// nothing.
TEST_F(SharedChain, TwoStationsAtOnceEachKeepTheirChain) {
  const TJournalUrl url = Url("two");
  const auto station = [&](const QString& name, int first) {
    TLocalJournal local(dir.path() + "/" + name + ".sqlite");
    QString error;
    for (int i = first; i < first + 30; i += 3) {
      EXPECT_TRUE(
          local.Insert({ChainRun(i, name), ChainRun(i + 1, name), ChainRun(i + 2, name)}, true));
      EXPECT_TRUE(SendWaitingRecords(local, url, &error)) << error.toStdString();
    }
  };
  std::thread a(station, "s1", 1000), b(station, "s2", 2000);
  a.join();
  b.join();
  TChainReport report = Verify("two");
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.chained, 60);
  EXPECT_EQ(report.stations, 2);
  // Sent once more, as after a mark that did not reach the local journal.
  {
    TLocalJournal local(dir.path() + "/s1.sqlite");
    ASSERT_TRUE(local.OpenForWriting());
    QSqlQuery(local.Database()).exec("UPDATE runs SET pending_send = 1");
    QString error;
    ASSERT_EQ(SendWaitingRecords(local, url, &error), 30) << error.toStdString();
  }
  report = Verify("two");
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.chained, 60);
  // The links are the local journal's.
  QSqlQuery q(Owner("two"));
  ASSERT_TRUE(q.exec("SELECT string_agg(chain_digest, ',' ORDER BY chain_seq) FROM vardel_runs "
                     "WHERE station = 's1'") &&
              q.next());
  QStringList local;
  {
    TLocalJournal journal(dir.path() + "/s1.sqlite");
    ASSERT_TRUE(journal.OpenForWriting());
    QSqlQuery l(journal.Database());
    ASSERT_TRUE(l.exec("SELECT chain_digest FROM runs ORDER BY chain_seq"));
    while (l.next()) local << l.value(0).toString();
  }
  EXPECT_EQ(q.value(0).toString(), local.join(','));
}

TEST_F(SharedChain, EachChangeWithSqlIsFoundAndNamed) {
  int n = 0;
  for (const TTamper& t : Tampers) {
    SCOPED_TRACE(t.name);
    const QString db = QStringLiteral("tamper%1").arg(n++);
    WriteAndSend(dir.path() + "/" + db + ".sqlite", Interleaved(6), db);
    const TChainReport before = Verify(db);
    ASSERT_TRUE(before.Holds()) << Describe(before);
    ASSERT_TRUE(Exec(db, TamperSql(t, "vardel_runs", "uuid")));
    const TChainReport report = Verify(db);
    EXPECT_FALSE(report.Holds());
    const auto named = BreaksOf(report, Id(t.namedRecord));
    ASSERT_FALSE(named.empty()) << Describe(report);
    EXPECT_TRUE(named[0].what.startsWith(t.what)) << named[0].what.toStdString();
    EXPECT_EQ(named[0].station, "s1");
    for (const TChainBreak& b : report.breaks) EXPECT_EQ(b.station, "s1") << Describe(report);
  }
}

// Records an older station sent have no link: unchained, no break. The
// spool's records and those that waited for the server join the chain.
TEST_F(SharedChain, OlderRecordsAreUnchainedAndTheSpoolKeepsTheChain) {
  const TJournalUrl url = Url("older");
  {
    TSharedJournal shared(url);
    ASSERT_TRUE(shared.Insert({ChainRun(1), ChainRun(2)})) << shared.Error().toStdString();
  }
  const QString path = dir.path() + "/station.sqlite";
  QString error;
  ASSERT_FALSE(SpoolRecords(path, {ChainRun(3), ChainRun(4)}, &error).isEmpty());
  {
    TJournal journal({path, url}, {});
    journal.Add(ChainRun(5));
    journal.Flush();
    journal.Add(ChainRun(6));
    journal.Close();
  }
  {
    TLocalJournal local(path);
    ASSERT_EQ(local.UnsentCount(), 0);
  }
  const TChainReport report = Verify("older");
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.unchained, 2);
  EXPECT_EQ(report.chained, 4);
}

// What an auditor runs: `vardel-cli journal --verify` over both journals.
TEST_F(SharedChain, VerifyCommandNamesEachBreakAndExitsOneOnIt) {
  TStation station("s1", server->PasswordFile());
  station.Set("VARDEL_JOURNAL", server->Url("cli"));
  Owner("cli");
  WriteAndSend(station.JournalPath(), Interleaved(6), "cli");
  TCliResult r = station.Cli({"journal", "--verify"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  ASSERT_EQ(r.OutLines.size(), 2) << r.OutLines.join('\n').toStdString();
  EXPECT_EQ(r.OutLines[0], QStringLiteral("journal: %1: 12 records, 12 chained in 2 chains, 0 "
                                          "unchained; every chain holds")
                               .arg(station.JournalPath()));
  EXPECT_EQ(r.OutLines[1], QStringLiteral("journal: %1: 12 records, 12 chained in 2 chains, 0 "
                                          "unchained; every chain holds")
                               .arg(server->Url("cli")));

  ASSERT_TRUE(Exec("cli", "UPDATE vardel_runs SET target = 'COM9' WHERE id = '" + Id(3) + "'"));
  {
    QSqlDatabase db = SqlConnections::Add("QSQLITE", "cli-local");
    db.setDatabaseName(station.JournalPath());
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(QSqlQuery(db).exec("DELETE FROM runs WHERE id = '" + Id(4) + "'"));
  }
  SqlConnections::Remove("cli-local");
  r = station.Cli({"journal", "--verify"});
  EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
  const QString run5 = ChainRun(5).started;
  EXPECT_TRUE(r.OutLines.contains(
      QStringLiteral("journal: %1: chain broken at station s1, started %2, target 10.0.0.5:2101, "
                     "place 5 (id %3): removed: the record before it (place 4) is missing")
          .arg(station.JournalPath(), run5, Id(5))))
      << r.OutLines.join('\n').toStdString();
  EXPECT_TRUE(r.OutLines.contains(
      QStringLiteral("journal: %1: chain broken at station s1, started %2, target COM9, place 3 "
                     "(id %3): edited: its fields no longer give the digest it was written with")
          .arg(server->Url("cli"), ChainRun(3).started, Id(3))))
      << r.OutLines.join('\n').toStdString();
  EXPECT_TRUE(r.OutLines.contains(
      QStringLiteral("journal: %1: 11 records, 11 chained in 2 chains, 0 unchained; 1 record "
                     "breaks a chain")
          .arg(station.JournalPath())))
      << r.OutLines.join('\n').toStdString();

  // A shared journal that does not answer: the local one is still checked.
  station.Set("VARDEL_JOURNAL", "postgresql://vardel@127.0.0.1:1/none");
  r = station.Cli({"journal", "--verify"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(r.Err.contains("its chains were not verified")) << r.Err.toStdString();
}

// A shared journal whose schema is older than the chain takes the records
// without their links, as before, until `journal --init` brings it up to
// date; its records are unchained, not broken.
TEST_F(SharedChain, AnOlderSharedSchemaTakesRecordsWithoutLinksUntilInit) {
  const TJournalUrl url = Url("four");
  {
    TSharedJournal shared(url);
    ASSERT_EQ(shared.Init(), SharedSchemaVersion) << shared.Error().toStdString();
  }
  ASSERT_TRUE(Exec("four", "DROP INDEX vardel_runs_chain"));
  ASSERT_TRUE(Exec("four",
                   "ALTER TABLE vardel_runs DROP COLUMN chain_seq, DROP COLUMN chain_prev, "
                   "DROP COLUMN chain_digest"));
  ASSERT_TRUE(Exec("four", "UPDATE vardel_schema_version SET version = 4"));
  TStation station("s1", server->PasswordFile());
  station.Set("VARDEL_JOURNAL", server->Url("four"));
  WriteAndSend(station.JournalPath(), {ChainRun(1), ChainRun(2)}, "four");
  {
    TSharedJournal shared(url);
    ASSERT_TRUE(shared.Open());
    EXPECT_FALSE(shared.HasChain());
  }
  TCliResult r = station.Cli({"journal", "--verify"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_EQ(
      r.OutLines.value(1),
      QStringLiteral("journal: %1: 2 records, 0 chained in 0 chains, 2 unchained; every chain "
                     "holds")
          .arg(server->Url("four")));
  {
    TSharedJournal shared(url);
    ASSERT_EQ(shared.Init(), SharedSchemaVersion) << shared.Error().toStdString();
  }
  WriteAndSend(station.JournalPath(), {ChainRun(3), ChainRun(4)}, "four");
  const TChainReport report = Verify("four");
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.unchained, 2);
  EXPECT_EQ(report.chained, 2);
}

// A shared journal of the version before the unit's fields takes and gives
// back records without them, as before, until `journal --init` adds them.
TEST_F(SharedChain, AnOlderSharedSchemaTakesRecordsWithoutTheUnitUntilInit) {
  const TJournalUrl url = Url("six");
  {
    TSharedJournal shared(url);
    ASSERT_EQ(shared.Init(), SharedSchemaVersion) << shared.Error().toStdString();
  }
  ASSERT_TRUE(Exec("six", "DROP INDEX vardel_runs_unit, vardel_runs_order"));
  ASSERT_TRUE(Exec("six",
                   "ALTER TABLE vardel_runs DROP COLUMN unit_serial, DROP COLUMN \"operator\", "
                   "DROP COLUMN work_order, DROP COLUMN confirmation"));
  ASSERT_TRUE(Exec("six", "UPDATE vardel_schema_version SET version = 6"));
  // A record without a unit goes as before.
  const QString path = dir.path() + "/six.sqlite";
  WriteAndSend(path, {ChainRun(1)}, "six");
  {
    TSharedJournal shared(url);
    ASSERT_TRUE(shared.Open()) << shared.Error().toStdString();
    EXPECT_FALSE(shared.HasUnitFields());
    const auto read = shared.Select({});
    ASSERT_TRUE(read && read->size() == 1u) << shared.Error().toStdString();
    EXPECT_EQ((*read)[0].id, Id(1));
    EXPECT_TRUE((*read)[0].unitSerial.isNull());
  }
  // One that names its unit waits in the local journal, saying why.
  TRunRecord unit = ChainRun(2);
  unit.unitSerial = "7734-0012";
  unit.operatorName = "anna";
  {
    TLocalJournal local(path);
    ASSERT_TRUE(local.Insert({unit}, true)) << local.Error().toStdString();
    QString error;
    EXPECT_FALSE(SendWaitingRecords(local, url, &error));
    EXPECT_TRUE(error.contains("schema version 6 has no columns for a unit's serial"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("vardel-cli journal --init")) << error.toStdString();
    const auto unsent = local.Unsent(10);
    ASSERT_TRUE(unsent && unsent->size() == 1u);
    EXPECT_EQ((*unsent)[0].id, unit.id);
  }
  {
    TSharedJournal shared(url);
    ASSERT_EQ(shared.Init(), SharedSchemaVersion) << shared.Error().toStdString();
    EXPECT_TRUE(shared.HasUnitFields());
  }
  {
    TLocalJournal local(path);
    QString error;
    EXPECT_EQ(SendWaitingRecords(local, url, &error), 1) << error.toStdString();
  }
  {
    TSharedJournal shared(url);
    ASSERT_TRUE(shared.Open()) << shared.Error().toStdString();
    const auto read = shared.Select({});
    ASSERT_TRUE(read && read->size() == 2u) << shared.Error().toStdString();
    EXPECT_EQ((*read)[0].unitSerial, "7734-0012");
    EXPECT_EQ((*read)[0].operatorName, "anna");
  }
  const TChainReport report = Verify("six");
  EXPECT_TRUE(report.Holds()) << Describe(report);
  EXPECT_EQ(report.chained, 2);
}

}  // namespace
