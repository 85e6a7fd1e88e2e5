// The shared journal on a real PostgreSQL 15 server that the test starts
// itself: two stations writing into it and reading each other's runs, and a
// server gone in the middle of a fleet, a server that holds its locks or does
// not answer at all, a role that may only read and insert, and the schema's
// upgrade.

#include "journal/shared_journal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "journal/journal_env.h"
#include "journal/local_journal.h"
#include "journal/sql_connections.h"
#include "support/child_process.h"
#include "support/child_signal.h"
#include "support/postgres_suite.h"

namespace {

class SharedJournal : public TPostgresSuite<SharedJournal> {
 protected:
  static void TearDownTestSuite() {
    // The owner's connections are to this server: a suite run again (as
    // --gtest_repeat does) gets a new server and must not find them open.
    for (const QString& name : SqlConnections::Names())
      if (name.startsWith("owner-") || name == "holder") SqlConnections::Remove(name);
    TPostgresSuite::TearDownTestSuite();
  }
  // The server's records, read as a station would, without the CLI.
  static int ServerCount(const TJournalFilter& filter = {}) {
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    QString error;
    TSharedJournal shared(*ParseJournalUrl(server->Url(), &error));
    const auto records = shared.Select(filter);
    return records ? int(records->size()) : -1;
  }

  // A connection of the test's own as the server's owner, to a database of
  // its own (made when missing), for what no station may do.
  static QSqlDatabase Owner(const QString& db) {
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    const QString name = "owner-" + db;
    if (!SqlConnections::Has(name)) {
      if (db != "postgres") {
        QSqlQuery(Owner("postgres")).exec("CREATE DATABASE " + db);
      }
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
  static int Number(const QString& db, const QString& sql) {
    QSqlQuery query(Owner(db));
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
  }
  // How many records a station's local journal holds, and how many of them
  // wait to be sent.
  static std::pair<int, int> LocalCounts(const TStation& station) {
    const QString name = "local-" + station.Dir();
    int all = -1, unsent = -1;
    {
      QSqlDatabase d = SqlConnections::Add("QSQLITE", name);
      d.setDatabaseName(station.JournalPath());
      QSqlQuery query(d);
      if (d.open() && query.exec("SELECT count(*), coalesce(sum(pending_send), 0) FROM runs") &&
          query.next()) {
        all = query.value(0).toInt();
        unsent = query.value(1).toInt();
      }
    }
    SqlConnections::Remove(name);
    return {all, unsent};
  }

  QTemporaryDir files;
};

}  // namespace

TEST_F(SharedJournal, TwoStationsWriteOneJournalAndEachReadsBoth) {
  const QByteArray image = MakeImage(9000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  TDevsim sim({"--count", "2"}, false, 2);
  ASSERT_TRUE(sim.Started());
  TStation a("station-a", server->PasswordFile()), b("station-b", server->PasswordFile());
  for (const TStation* s : {&a, &b}) {
    const TCliResult c = s->Cli({"journal", "--connect", server->Url()});
    ASSERT_EQ(c.ExitCode, 0) << c.Err.toStdString();
  }
  // No password went into the settings.
  QFile settings(a.Dir() + "/config/Telmar/Vardel/registry.json");
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray stored = settings.readAll();
  EXPECT_TRUE(stored.contains(server->Url().toUtf8())) << stored.constData();
  EXPECT_FALSE(stored.contains("journal-secret"));

  ASSERT_EQ(a.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[0]), file}).ExitCode,
            0);
  ASSERT_EQ(b.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[1]), file}).ExitCode,
            0);
  for (const TStation* s : {&a, &b}) {
    TCliResult raw;
    const auto records = s->Records({}, &raw);
    EXPECT_TRUE(raw.Err.isEmpty()) << raw.Err.toStdString();
    ASSERT_EQ(records.size(), 2u);
    QSet<QString> stations;
    for (const QJsonObject& r : records) {
      stations << r["station"].toString();
      EXPECT_EQ(r["image_sha256"].toString(), Sha256Hex(image));
      EXPECT_EQ(r["outcome"].toString(), "succeeded");
    }
    EXPECT_EQ(stations, QSet<QString>({"station-a", "station-b"}));
    EXPECT_EQ(s->Records({"--station", "station-b"}).size(), 1u);
  }
  // Each station's own journal holds its own run only.
  EXPECT_EQ(a.Cli({"journal", "--json"}).OutLines.size(), 2);
  ASSERT_EQ(a.Cli({"journal", "--disconnect"}).ExitCode, 0);
  EXPECT_EQ(a.Records().size(), 1u);
}

// The server keeps its port while stopped: another program that takes the
// same port on 127.0.0.1 meanwhile (a connection of a test beside this one can)
// does not keep it from starting again on it.
TEST_F(SharedJournal, ServerStartsAgainOnItsPortWhileAnotherProgramHoldsItOn127001) {
  ASSERT_TRUE(server->Stop());
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(quint16(server->Port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When it cannot be had, some other program holds it there already.
  const bool taken =
      other >= 0 && ((::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                      ::listen(other, 4) == 0) ||
                     errno == EADDRINUSE);
  const bool started = server->Start();
  if (other >= 0) ::close(other);
  if (!started) ASSERT_TRUE(server->Start());
  ASSERT_TRUE(taken) << ::strerror(errno);
  EXPECT_TRUE(started);
  EXPECT_GE(ServerCount(), 0);
}

TEST_F(SharedJournal, ServerGoneMidFleetRecordsWaitAndSyncSendsThemOnce) {
  const int before = ServerCount();
  ASSERT_GE(before, 0);
  const QByteArray image = MakeImage(16 * 4096, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  // Each run takes a few seconds: 16 blocks of 150 ms.
  TDevsim sim({"--count", "6", "--block-write-ms", "150"}, false, 6);
  ASSERT_TRUE(sim.Started());
  TStation station("station-c", server->PasswordFile());
  ASSERT_EQ(station.Cli({"journal", "--connect", server->Url()}).ExitCode, 0);

  QStringList args{"program", "--lang", "EN", "--jobs", "2"};
  for (int port : sim.Ports()) args << "--lan" << LanTarget(port);
  TChildProcess fleet;
  ASSERT_TRUE(fleet.Start(ToolPath("vardel-cli"), args << file, station.EnvList()));
  // The first two runs reach the server; then it goes.
  QElapsedTimer clock;
  clock.start();
  while (ServerCount() < before + 2 && clock.elapsed() < 60000) QThread::msleep(100);
  ASSERT_EQ(ServerCount(), before + 2);
  ASSERT_TRUE(server->Stop());
  ASSERT_TRUE(fleet.WaitForExit(120000));
  const QString out = QString::fromUtf8(fleet.ReadRest());
  const QString err = QString::fromUtf8(fleet.Errors());
  EXPECT_EQ(fleet.ExitCode(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("6 programmed, 0 failed, 0 stopped")) << out.toStdString();
  EXPECT_EQ(err.count("warning: journal: "), 1) << err.toStdString();

  // Reading falls back to the local journal, and says so.
  TCliResult raw;
  const auto local = station.Records({}, &raw);
  EXPECT_EQ(local.size(), 6u);
  EXPECT_TRUE(raw.Err.contains("local journal")) << raw.Err.toStdString();
  const TCliResult failedSync = station.Cli({"journal", "--sync"});
  EXPECT_EQ(failedSync.ExitCode, 1);

  ASSERT_TRUE(server->Start());
  const TCliResult sync = station.Cli({"journal", "--sync"});
  EXPECT_EQ(sync.ExitCode, 0) << sync.Err.toStdString();
  EXPECT_EQ(sync.OutLines.value(0), "journal: 4 records sent to " + server->Url());
  const TCliResult again = station.Cli({"journal", "--sync"});
  EXPECT_EQ(again.OutLines.value(0), "journal: 0 records sent to " + server->Url());
  TJournalFilter mine;
  mine.station = "station-c";
  EXPECT_EQ(ServerCount(mine), 6);
  for (const QJsonObject& r : station.Records({"--station", "station-c"}))
    EXPECT_EQ(r["outcome"].toString(), "succeeded");
}

namespace {

// A run's stdout read line by line until it ends, and how long the process
// went on after its last line.
struct TTimedRun {
  QStringList lines;
  qint64 afterLastLineMs = -1;
  int exitCode = -1;
  QString errors;
};

TTimedRun RunTimed(const TStation& station, const QStringList& args) {
  TTimedRun run;
  TChildProcess child;
  if (!child.Start(ToolPath("vardel-cli"), args, station.EnvList())) return run;
  QElapsedTimer sinceLast;
  sinceLast.start();
  for (;;) {
    const QByteArray line = child.ReadLine(60000);
    if (line.isEmpty()) break;
    run.lines << QString::fromUtf8(line).trimmed();
    sinceLast.restart();
  }
  if (!child.WaitForExit(60000)) return run;
  run.afterLastLineMs = sinceLast.elapsed();
  run.exitCode = child.ExitCode();
  run.errors = QString::fromUtf8(child.Errors());
  return run;
}

}  // namespace

// A session that holds a lock on the journal's table, or a server that does
// not answer at all, costs a run's end at most the send's time-out; a fleet
// finishes with every record in the local journal, marked unsent, and --sync
// sends them once the server is free.
TEST_F(SharedJournal, StuckServerNeverHoldsTheRuns) {
  const QString url = server->Url("stuck");
  ASSERT_TRUE(Owner("stuck").isOpen());
  const QString file = WriteFile(files, "fw.bin", MakeImage(9000, "VQN1"));
  TDevsim sim({"--count", "8"}, false, 8), singles({"--count", "2"}, false, 2);
  ASSERT_TRUE(sim.Started() && singles.Started());
  TStation single("stuck-single", server->PasswordFile()),
      fleet("stuck-fleet", server->PasswordFile());
  for (const TStation* s : {&single, &fleet})
    ASSERT_EQ(s->Cli({"journal", "--connect", url}).ExitCode, 0);

  // The lock: a second session's open transaction over the table.
  QSqlDatabase holder = SqlConnections::Add("QPSQL", "holder");
  holder.setHostName(server->Host());
  holder.setPort(server->Port());
  holder.setUserName("vardel");
  holder.setDatabaseName("stuck");
  ASSERT_TRUE(holder.open());
  ASSERT_TRUE(holder.transaction());
  ASSERT_TRUE(QSqlQuery(holder).exec("LOCK TABLE vardel_runs IN ACCESS EXCLUSIVE MODE"));

  const TTimedRun one =
      RunTimed(single, {"program", "--lang", "EN", "--lan", LanTarget(singles.Ports()[0]), file});
  EXPECT_EQ(one.exitCode, 0) << one.errors.toStdString();
  EXPECT_EQ(one.lines.value(one.lines.size() - 1), "Task accomplished");
  std::printf("single run under a held lock: exit %lld ms after its last line\n",
              one.afterLastLineMs);
  EXPECT_GE(one.afterLastLineMs, 0);
  EXPECT_LT(one.afterLastLineMs, 5000);
  EXPECT_EQ(one.errors.count("warning: journal: "), 1) << one.errors.toStdString();

  // And a server whose postmaster is paused: no connection ever answers.
  const qint64 postmaster = server->Pid();
  ASSERT_TRUE(SignalChild(postmaster, SIGSTOP));
  const TTimedRun paused =
      RunTimed(single, {"program", "--lang", "EN", "--lan", LanTarget(singles.Ports()[1]), file});
  SignalChild(postmaster, SIGCONT);
  EXPECT_EQ(paused.exitCode, 0) << paused.errors.toStdString();
  std::printf("single run, server paused: exit %lld ms after its last line\n",
              paused.afterLastLineMs);
  EXPECT_GE(paused.afterLastLineMs, 0);
  EXPECT_LT(paused.afterLastLineMs, 5000);
  EXPECT_EQ(LocalCounts(single), std::make_pair(2, 2));

  QStringList args{"program", "--lang", "EN", "--jobs", "8"};
  for (int port : sim.Ports()) args << "--lan" << LanTarget(port);
  const TTimedRun all = RunTimed(fleet, args << file);
  EXPECT_EQ(all.exitCode, 0) << all.errors.toStdString();
  ASSERT_FALSE(all.lines.isEmpty());
  EXPECT_TRUE(all.lines.last().startsWith("8 programmed, 0 failed, 0 stopped"))
      << all.lines.join('\n').toStdString();
  EXPECT_LT(all.afterLastLineMs, 5000);
  EXPECT_EQ(LocalCounts(fleet), std::make_pair(8, 8));

  ASSERT_TRUE(holder.rollback());
  holder.close();
  const TCliResult sync = fleet.Cli({"journal", "--sync"});
  EXPECT_EQ(sync.ExitCode, 0) << sync.Err.toStdString();
  EXPECT_EQ(sync.OutLines.value(0), "journal: 8 records sent to " + url);
  EXPECT_EQ(fleet.Cli({"journal", "--sync"}).OutLines.value(0),
            "journal: 0 records sent to " + url);
  EXPECT_EQ(
      Number("stuck", "SELECT count(DISTINCT id) FROM vardel_runs WHERE station = 'stuck-fleet'"),
      8);
  EXPECT_EQ(Number("stuck", "SELECT count(*) FROM vardel_runs WHERE station = 'stuck-fleet'"), 8);
  EXPECT_EQ(LocalCounts(fleet), std::make_pair(8, 0));
}

// The owner makes the schema with --init; a station whose role may only
// SELECT and INSERT on the journal's tables (and SELECT on the line's rule
// and releases, which every run reads) writes and reads the shared journal,
// and is told to ask for --init where there are no tables yet.
TEST_F(SharedJournal, LeastPrivilegeRoleWritesAndReads) {
  ASSERT_TRUE(Owner("lean").isOpen());
  QFile pass(files.path() + "/clerk-pgpass");
  ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
  pass.write("*:*:*:clerk:clerk-secret\n");
  pass.close();
  pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(Exec("lean", "CREATE ROLE clerk LOGIN PASSWORD 'clerk-secret'"));
  const QString clerkUrl = server->Url("lean", "clerk");
  TStation clerk("clerk-station", pass.fileName());
  const TCliResult early = clerk.Cli({"journal", "--connect", clerkUrl});
  EXPECT_EQ(early.ExitCode, 2);
  EXPECT_TRUE(early.Err.contains("--init")) << early.Err.toStdString();

  TStation owner("owner-station", server->PasswordFile());
  TCliResult init = RunCli({"journal", "--init"}, [&] {
    QProcessEnvironment env = owner.Env();
    env.insert("VARDEL_JOURNAL", server->Url("lean"));
    return env;
  }());
  ASSERT_EQ(init.ExitCode, 0) << init.Err.toStdString();
  EXPECT_EQ(init.OutLines.value(0), "journal: " + server->Url("lean") + " is at schema version " +
                                        QString::number(SharedSchemaVersion));
  EXPECT_EQ(Number("lean", "SELECT version FROM vardel_schema_version"), SharedSchemaVersion);
  ASSERT_TRUE(Exec("lean", "GRANT SELECT, INSERT ON vardel_runs, vardel_schema_version TO clerk"));
  // The line's release rule is read from these two.
  ASSERT_TRUE(Exec("lean", "GRANT SELECT ON vardel_rules, vardel_released_images TO clerk"));

  const TCliResult connect = clerk.Cli({"journal", "--connect", clerkUrl});
  ASSERT_EQ(connect.ExitCode, 0) << connect.Err.toStdString();
  const QString file = WriteFile(files, "fw.bin", MakeImage(9000, "VQN1"));
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  const TCliResult run =
      clerk.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Port()), file});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
  TCliResult raw;
  const auto records = clerk.Records({}, &raw);
  EXPECT_TRUE(raw.Err.isEmpty()) << raw.Err.toStdString();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["station"].toString(), "clerk-station");
  EXPECT_EQ(Number("lean", "SELECT count(*) FROM vardel_runs WHERE station = 'clerk-station'"), 1);
}

// A role that lacks a right a station needs is refused at --connect, naming
// what to grant, and nothing is stored. A statement the server refuses ends
// with the server's reason alone: no word of Qt's about a statement freed
// after its connection, also under --json.
TEST_F(SharedJournal, ConnectRefusesARoleThatLacksAStationsRights) {
  ASSERT_TRUE(Owner("meagre").isOpen());
  QFile pass(files.path() + "/meagre-pgpass");
  ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
  pass.write("*:*:*:*:meagre-secret\n");
  pass.close();
  pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  TStation owner("meagre-owner", server->PasswordFile());
  QProcessEnvironment ownerEnv = owner.Env();
  ownerEnv.insert("VARDEL_JOURNAL", server->Url("meagre"));
  ASSERT_EQ(RunCli({"journal", "--init"}, ownerEnv).ExitCode, 0);
  const struct {
    const char* role;
    const char* grants;  // empty: none
    const char* missing;
  } cases[] = {
      {"reader",
       "GRANT SELECT ON vardel_runs, vardel_schema_version, vardel_rules, "
       "vardel_released_images TO reader",
       "INSERT on vardel_runs"},
      {"writer",
       "GRANT INSERT ON vardel_runs TO writer; GRANT SELECT ON vardel_schema_version, "
       "vardel_rules, vardel_released_images TO writer",
       "SELECT on vardel_runs"},
      {"older", "GRANT SELECT, INSERT ON vardel_runs, vardel_schema_version TO older",
       "SELECT on vardel_rules, SELECT on vardel_released_images"},
  };
  const QString file = WriteFile(files, "fw.bin", MakeImage(9000, "VQN1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    ASSERT_TRUE(Exec("meagre",
                     QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'meagre-secret'").arg(c.role)));
    for (const QString& grant : QString::fromLatin1(c.grants).split("; "))
      ASSERT_TRUE(Exec("meagre", grant));
    const QString url = server->Url("meagre", c.role);
    TStation station(QStringLiteral("meagre-%1").arg(c.role), pass.fileName());
    const TCliResult connect = station.Cli({"journal", "--connect", url});
    EXPECT_EQ(connect.ExitCode, 2);
    EXPECT_EQ(
        connect.Err.trimmed(),
        QStringLiteral("vardel-cli: journal: the shared journal %1: the role %2 lacks %3, which "
                       "a station needs; nothing stored")
            .arg(url, c.role, c.missing));
    EXPECT_TRUE(connect.OutLines.isEmpty()) << connect.OutLines.join('\n').toStdString();
    const TCliResult sync = station.Cli({"journal", "--sync"});
    EXPECT_TRUE(sync.Err.contains("no shared journal"))
        << "the URL was stored: " << sync.Err.toStdString();

    // The same role named by VARDEL_JOURNAL: the run stands, its record
    // stays local, and stderr holds our warning only; a role that may not
    // read the line's rule has the run refused, naming the server's answer.
    const bool refused = QString::fromLatin1(c.role) == "older";
    QProcessEnvironment env = station.Env();
    env.insert("VARDEL_JOURNAL", url);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "--json" : "text");
      TDevsim sim({});
      ASSERT_TRUE(sim.Started());
      QStringList args{"program", "--lang", "EN", "--lan", LanTarget(sim.Port())};
      if (json) args << "--json";
      const TCliResult run = RunCli(args << file, env);
      EXPECT_EQ(run.ExitCode, refused ? 2 : 0) << run.Err.toStdString();
      const QString said = run.Err + run.OutLines.join('\n');  // --json says it on stdout
      if (refused)
        EXPECT_TRUE(said.contains("permission denied for table vardel_rules"))
            << said.toStdString();
      EXPECT_FALSE(run.Err.contains("Unable to free statement")) << run.Err.toStdString();
    }
  }
}

// A database one version behind is written into as it is, and brought up to
// date by --init, once.
TEST_F(SharedJournal, InitUpgradesAnOlderSchema) {
  ASSERT_TRUE(Owner("older").isOpen());
  TStation owner("older-station", server->PasswordFile());
  QProcessEnvironment env = owner.Env();
  env.insert("VARDEL_JOURNAL", server->Url("older"));
  ASSERT_EQ(RunCli({"journal", "--init"}, env).ExitCode, 0);
  // What the previous version made: the same table without the target index.
  ASSERT_TRUE(Exec("older", "DROP INDEX vardel_runs_target"));
  ASSERT_TRUE(Exec("older", "UPDATE vardel_schema_version SET version = 1"));
  const QString targetIndex =
      "SELECT count(*) FROM pg_indexes WHERE indexname = 'vardel_runs_target'";

  const QString file = WriteFile(files, "fw.bin", MakeImage(9000, "VQN1"));
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  const TCliResult run =
      RunCli({"program", "--lang", "EN", "--lan", LanTarget(sim.Port()), file}, env);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
  EXPECT_EQ(Number("older", "SELECT count(*) FROM vardel_runs"), 1);
  EXPECT_EQ(Number("older", "SELECT version FROM vardel_schema_version"), 1);
  EXPECT_EQ(Number("older", targetIndex), 0);

  for (int round = 0; round < 2; ++round) {
    const TCliResult init = RunCli({"journal", "--init"}, env);
    EXPECT_EQ(init.ExitCode, 0) << init.Err.toStdString();
    EXPECT_EQ(Number("older", "SELECT version FROM vardel_schema_version"), SharedSchemaVersion);
    EXPECT_EQ(Number("older", "SELECT count(*) FROM vardel_schema_version"), 1);
    EXPECT_EQ(Number("older", targetIndex), 1);
  }
}

// A record the server already holds (its mark lost, say) is taken again
// without an error and kept once.
TEST_F(SharedJournal, RecordSentTwiceIsKeptOnceWithoutError) {
  ASSERT_TRUE(Owner("twice").isOpen());
  QString error;
  const auto url = ParseJournalUrl(server->Url("twice"), &error);
  ASSERT_TRUE(url) << error.toStdString();
  TRunRecord record;
  record.id = NewRunId();
  record.station = "twice";
  record.program = "vardel-cli";
  record.started = record.ended = UtcStamp();
  record.outcome = "succeeded";
  TLocalJournal local(files.path() + "/journal.sqlite");
  ASSERT_TRUE(local.Insert({record}, true));
  ASSERT_EQ(SendWaitingRecords(local, *url, &error), std::optional<int>(1)) << error.toStdString();
  {
    QSqlQuery mark(local.Database());
    ASSERT_TRUE(mark.exec("UPDATE runs SET pending_send = 1"));
  }
  ASSERT_EQ(SendWaitingRecords(local, *url, &error), std::optional<int>(1)) << error.toStdString();
  EXPECT_EQ(local.UnsentCount(), std::optional<int>(0));
  EXPECT_EQ(Number("twice", "SELECT count(*) FROM vardel_runs WHERE id = '" + record.id + "'"), 1);
}

// The shared table is the declared one, column by column: the server names
// each declared type its own way, and that is what the table must hold.
TEST_F(SharedJournal, TableColumnsAreTheDeclaredFields) {
  ASSERT_TRUE(Owner("declared").isOpen());
  QString error;
  const auto url = ParseJournalUrl(server->Url("declared"), &error);
  ASSERT_TRUE(url) << error.toStdString();
  {
    TSharedJournal shared(*url);
    ASSERT_EQ(shared.Init(), std::optional<int>(SharedSchemaVersion))
        << shared.Error().toStdString();
  }
  QSqlQuery query(Owner("declared"));
  ASSERT_TRUE(
      query.exec("SELECT column_name, data_type, is_nullable FROM information_schema.columns "
                 "WHERE table_name = 'vardel_runs' ORDER BY ordinal_position"))
      << query.lastError().text().toStdString();
  QStringList columns, expected;
  while (query.next())
    columns << QString("%1 %2 %3")
                   .arg(query.value(0).toString(), query.value(1).toString(),
                        query.value(2).toString() == "NO" ? "not null" : "null");
  QSqlQuery type(Owner("declared"));
  ASSERT_TRUE(type.prepare("SELECT format_type(to_regtype(?), NULL)"));
  for (int f = 0; f < RecordFieldCount; ++f) {
    type.addBindValue(QString::fromLatin1(FieldInfo(f).sharedType));
    ASSERT_TRUE(type.exec() && type.next()) << FieldInfo(f).sharedType;
    const bool notNull = FieldInfo(f).required || FieldInfo(f).key;
    expected << QString("%1 %2 %3")
                    .arg(FieldInfo(f).name, type.value(0).toString(),
                         notNull ? "not null" : "null");
  }
  // Then the station's chain (record_chain.h), null on older records.
  expected << "chain_seq bigint null"
           << "chain_prev text null"
           << "chain_digest text null";
  EXPECT_EQ(columns, expected);
  QStringList keys, declaredKeys;
  ASSERT_TRUE(query.exec(
      "SELECT k.column_name FROM information_schema.table_constraints c "
      "JOIN information_schema.key_column_usage k USING (constraint_schema, constraint_name) "
      "WHERE c.table_name = 'vardel_runs' AND c.constraint_type = 'PRIMARY KEY' "
      "ORDER BY k.ordinal_position"))
      << query.lastError().text().toStdString();
  while (query.next()) keys << query.value(0).toString();
  for (int f = 0; f < RecordFieldCount; ++f)
    if (FieldInfo(f).key) declaredKeys << FieldInfo(f).name;
  // The runs are laid out by month on their start, and a partitioned
  // table's key must hold the column it is partitioned on: the start joins
  // the declared key (a record sent again has both the same).
  declaredKeys << "started";
  EXPECT_EQ(keys, declaredKeys);
}
