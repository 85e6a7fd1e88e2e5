// Released images, end to end: `vardel-cli release` in the local journal and
// in the tests' own PostgreSQL server, and program/station --released-only
// refusing every image that is not released for its type before anything
// reaches the device, with a not-started record in the journal; the shared
// journal's rule holds for a station that did not ask for it, and a station
// that cannot reach that journal refuses rather than guesses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <functional>

#include "journal/journal_env.h"
#include "journal/run_record.h"
#include "journal/sql_connections.h"
#include "support/own_network.h"
#include "support/postgres_suite.h"

namespace {

// The type code the file check finds in an image made with "VQN1".
const QString VqnCode = QStringLiteral("56514E31");

class ReleasedImages : public ::testing::Test {
 protected:
  QTemporaryDir files;

  // Runs SQL on a station's local journal, for what no command does.
  static bool LocalExec(const TStation& station, const QString& sql, const QVariantList& values,
                        int* answer = nullptr) {
    const QString name = "released-" + station.Dir();
    bool ok = false;
    int number = -1;
    {
      QSqlDatabase db = SqlConnections::Add("QSQLITE", name);
      db.setDatabaseName(station.JournalPath());
      if (db.open()) {
        QSqlQuery query(db);
        query.prepare(sql);
        for (const QVariant& v : values) query.addBindValue(v);
        ok = query.exec();
        if (ok && query.next()) number = query.value(0).toInt();
        if (!ok) ADD_FAILURE() << query.lastError().text().toStdString();
      }
    }
    SqlConnections::Remove(name);
    if (answer) *answer = number;
    return ok;
  }
};

// What the simulator logged: one line a frame it saw (it logs with --verbose).
bool SawNothing(const TDevsim& sim) { return sim.TranscriptSoFar().trimmed().isEmpty(); }

// Waits up to 30 s for the simulator to log something.
bool SawSomething(const TDevsim& sim) {
  QElapsedTimer clock;
  clock.start();
  while (SawNothing(sim)) {
    if (clock.elapsed() > 30000) return false;
    QThread::msleep(20);
  }
  return true;
}

}  // namespace

// Each kind of image against --released-only in the local journal: only an
// image released for its own type programs; every other is refused with its
// SHA-256 and the command that releases it, exit 2, a not-started record, and
// not one byte to the device.
TEST_F(ReleasedImages, LocalJournalDecidesEveryCase) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString sha = Sha256Hex(image);
  const auto release = [&](const TStation& s) {
    const TCliResult r = s.Cli({"release", file, "--note", "ECO-17"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  };
  struct Case {
    const char* name;
    std::function<void(const TStation&)> prepare;
    bool asked;
    bool programs;
    const char* says;
  } cases[] = {
      {"released", release, true, true, nullptr},
      {"released for another type only",
       [&](const TStation& s) {
         release(s);
         ASSERT_TRUE(LocalExec(s, "UPDATE released_images SET type_code = ?", {"4B4B4B4B"}));
       },
       true, false, "is released for another device type"},
      {"withdrawn",
       [&](const TStation& s) {
         release(s);
         const TCliResult w = s.Cli({"release", "--withdraw", sha.toUpper()});
         ASSERT_EQ(w.ExitCode, 0) << w.Err.toStdString();
       },
       true, false, "withdrew it at"},
      {"not released", [](const TStation&) {}, true, false,
       "is not released for its device type 56514E31"},
      {"not released, not asked", [](const TStation&) {}, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStation station("line-1");
    c.prepare(station);
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    QStringList args{"program", "--lang", "EN", "--lan", LanTarget(sim.Port())};
    if (c.asked) args << "--released-only";
    const TCliResult run = station.Cli(args << file);
    const auto records = station.Records({"--limit", "1", "--log"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["image_sha256"].toString(), sha);
    EXPECT_EQ(records[0]["type_code"].toString(), VqnCode);
    if (c.programs) {
      EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
      EXPECT_EQ(records[0]["outcome"].toString(), "succeeded");
      EXPECT_TRUE(SawSomething(sim));
      continue;
    }
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Err.startsWith("error: ")) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(c.says)) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(sha)) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("vardel-cli release " + file)) << run.Err.toStdString();
    EXPECT_TRUE(run.OutLines.isEmpty()) << run.OutLines.join('\n').toStdString();
    EXPECT_EQ(records[0]["outcome"].toString(), "not-started");
    EXPECT_TRUE(records[0]["log"].toString().contains(sha));
    EXPECT_TRUE(SawNothing(sim)) << sim.TranscriptSoFar().toStdString();
  }
}

// The forms of the command: what a release records, a second release of the
// same image, the list with a withdrawn release, and the command lines it
// refuses.
TEST_F(ReleasedImages, ReleaseListAndWithdraw) {
  const QByteArray image = MakeImage(7000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString sha = Sha256Hex(image);
  TStation station("desk");
  const TCliResult first = station.Cli({"release", file, "--note", "ECO-17"});
  ASSERT_EQ(first.ExitCode, 0) << first.Err.toStdString();
  EXPECT_TRUE(first.OutLines.value(0).contains(sha + " released for"))
      << first.OutLines.join('\n').toStdString();
  const TCliResult again = station.Cli({"release", file});
  EXPECT_EQ(again.ExitCode, 0);
  EXPECT_TRUE(again.OutLines.value(0).contains("was released already"));

  const auto list = [&] {
    const TCliResult r = station.Cli({"release", "--list", "--json"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    std::vector<QJsonObject> rows;
    for (const QString& line : r.OutLines)
      rows.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    return rows;
  };
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["sha256"].toString(), sha);
  EXPECT_EQ(rows[0]["size"].toInt(), 7000);
  EXPECT_EQ(rows[0]["type_code"].toString(), VqnCode);
  EXPECT_FALSE(rows[0]["type_label"].toString().isEmpty());
  EXPECT_EQ(rows[0]["note"].toString(), "ECO-17");
  EXPECT_EQ(rows[0]["released_by"].toString(), LoginName());
  EXPECT_TRUE(rows[0]["released_at"].toString().endsWith('Z'));
  EXPECT_FALSE(rows[0]["withdrawn"].toBool());

  ASSERT_EQ(station.Cli({"release", "--withdraw", sha}).ExitCode, 0);
  // Nothing left in force to withdraw.
  EXPECT_EQ(station.Cli({"release", "--withdraw", sha}).ExitCode, 1);
  rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]["withdrawn"].toBool());
  EXPECT_EQ(rows[0]["withdrawn_by"].toString(), LoginName());
  EXPECT_GE(rows[0]["withdrawn_at"].toString(), rows[0]["released_at"].toString());
  const TCliResult table = station.Cli({"release", "--list"});
  ASSERT_EQ(table.OutLines.size(), 2);
  EXPECT_TRUE(table.OutLines[1].contains("withdrawn by " + LoginName()));

  // Released again after its withdrawal: a new release, the old one stays.
  ASSERT_EQ(station.Cli({"release", file}).ExitCode, 0);
  EXPECT_EQ(list().size(), 2u);

  const QString unknown = WriteFile(files, "plain.bin", QByteArray(5000, 'x'));
  const QStringList bad[] = {
      {"release"},
      {"release", unknown},
      {"release", "--withdraw", "abc"},
      {"release", "--list", "--withdraw", sha},
      {"release", "--json"},
      {"release", "--list", file},
      {"release", "--require", "maybe"},
      // The rule belongs to a shared journal.
      {"release", "--require", "on"},
  };
  for (const QStringList& args : bad) {
    const TCliResult r = station.Cli(args);
    EXPECT_EQ(r.ExitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.Err.startsWith("vardel-cli: release: ")) << r.Err.toStdString();
  }
}

// A note is the user's text: DEL and the C1 controls in it reach the JSON
// list as \u escapes, which a terminal shows as text, and read back exactly.
TEST_F(ReleasedImages, ListedNoteKeepsDelAndC1ControlsEscaped) {
  const QString file = WriteFile(files, "fw.bin", MakeImage(7000, "VQN1"));
  const QString note = QStringLiteral("a") + QChar(0x7F) + QChar(0x85) + QChar(0x9B) + "b";
  TStation station("desk");
  ASSERT_EQ(station.Cli({"release", file, "--note", note}).ExitCode, 0);
  const TCliResult list = station.Cli({"release", "--list", "--json"});
  ASSERT_EQ(list.OutLines.size(), 1) << list.Err.toStdString();
  const QString line = list.OutLines[0];
  EXPECT_TRUE(line.contains(QStringLiteral("\"note\":\"a\\u007f\\u0085\\u009bb\"")))
      << line.toStdString();
  for (const QChar c : line)
    EXPECT_FALSE(c == QChar(0x7F) || (c >= QChar(0x80) && c <= QChar(0x9F))) << line.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(line.toUtf8()).object()["note"].toString(), note);
}

// An image of a 2-byte type is released under the type's 2-byte code, the
// code its runs carry: --list shows it, and a released-only run programs it.
TEST_F(ReleasedImages, TwoByteTypeIsReleasedUnderItsTwoByteCode) {
  const QByteArray image = MakeImage(5000, "Qe");
  const QString file = WriteFile(files, "fw.bin", image);
  TStation station("line-qe");
  const TCliResult released = station.Cli({"release", file});
  ASSERT_EQ(released.ExitCode, 0) << released.Err.toStdString();
  EXPECT_TRUE(released.OutLines.value(0).endsWith("(Qe) in " + station.JournalPath()))
      << released.OutLines.join('\n').toStdString();
  const TCliResult list = station.Cli({"release", "--list", "--json"});
  ASSERT_EQ(list.OutLines.size(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(list.OutLines[0].toUtf8()).object()["type_code"].toString(),
            "5165");

  TDevsim sim({"--type", "Qe"});
  ASSERT_TRUE(sim.Started());
  const TCliResult run = station.Cli(
      {"program", "--lang", "EN", "--released-only", "--lan", LanTarget(sim.Port()), file});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  const auto records = station.Records({"--limit", "1"});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["type_code"].toString(), "5165");
  EXPECT_EQ(records[0]["outcome"].toString(), "succeeded");
}

// A station refuses at its start: one not-started record a jig, exit 2,
// nothing sent to any jig.
TEST_F(ReleasedImages, StationRefusesBeforeWatchingItsJigs) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  TStation station("line-2");
  TDevsim sim({"--count", "2"}, false, 2);
  ASSERT_TRUE(sim.Started());
  const TCliResult run =
      station.Cli({"station", "--lang", "EN", "--released-only", "--count", "1", "--lan",
                   LanTarget(sim.Ports()[0]), "--lan", LanTarget(sim.Ports()[1]), file});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_TRUE(run.Err.contains(Sha256Hex(image))) << run.Err.toStdString();
  const auto records = station.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const QJsonObject& r : records) EXPECT_EQ(r["outcome"].toString(), "not-started");
  EXPECT_TRUE(SawNothing(sim)) << sim.TranscriptSoFar().toStdString();
}

// Several targets, and the devices a scan finds, are refused as one run is:
// exit 2, the error naming the image, and nothing sent, neither to the
// devices nor an echo request on the network (counted by the kernel of a
// network namespace of the test's own). A fleet journals each target's run
// as not started; a scan that was never made has no device to journal.
TEST_F(ReleasedImages, FleetAndScanRefuseBeforeAnythingIsSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString sha = Sha256Hex(image);
  std::string error;
  const bool ran = TOwnNetwork().Run(
      [&] {
        struct Case {
          const char* name;
          int devices;
          QStringList args;  // before the targets
          bool scan;
          int records;
        } cases[] = {
            {"fleet", 2, {"program", "--lang", "EN", "--released-only"}, false, 2},
            {"fleet, JSON", 2, {"program", "--lang", "EN", "--released-only", "--json"}, false, 2},
            {"one target with retries",
             1,
             {"program", "--lang", "EN", "--released-only", "--retries", "1"},
             false,
             1},
            {"scan", 1, {"program", "--lang", "EN", "--released-only"}, true, 0},
            {"scan, JSON", 1, {"program", "--lang", "EN", "--released-only", "--json"}, true, 0},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.name);
          TStation station("line-fleet");
          TDevsim sim({"--count", QString::number(c.devices)}, false, c.devices);
          ASSERT_TRUE(sim.Started());
          QStringList args = c.args;
          if (c.scan)
            args << "--scan"
                 << "127.0.0.1"
                 << "--port" << QString::number(sim.Port());
          else
            for (int port : sim.Ports()) args << "--lan" << LanTarget(port);
          const long echoesBefore = TOwnNetwork::OutEchos();
          ASSERT_GE(echoesBefore, 0);
          const TCliResult run = station.Cli(args << file);
          EXPECT_EQ(run.ExitCode, 2)
              << run.Err.toStdString() << run.OutLines.join('\n').toStdString();
          const QString said = run.Err + run.OutLines.join('\n');
          EXPECT_TRUE(said.contains("is not released for its device type")) << said.toStdString();
          EXPECT_TRUE(said.contains(sha)) << said.toStdString();
          EXPECT_EQ(TOwnNetwork::OutEchos(), echoesBefore);
          EXPECT_TRUE(SawNothing(sim)) << sim.TranscriptSoFar().toStdString();
          const auto records = station.Records();
          EXPECT_EQ(int(records.size()), c.records);
          for (const QJsonObject& r : records) EXPECT_EQ(r["outcome"].toString(), "not-started");
        }
      },
      &error);
  ASSERT_TRUE(ran) << error;
}

namespace {

// ReleasedImages has no SetUp of its own to run first.
class SharedReleases : public TPostgresSuite<SharedReleases, ReleasedImages> {};

}  // namespace

// The quality engineer releases in the shared journal and makes released-only
// the line's rule; the second station has no setting of its own and keeps to
// it: refused, then programmed once released, refused again once withdrawn,
// free once the rule is lifted. With the rule on and the server gone, the
// station refuses and says why.
TEST_F(SharedReleases, TheSharedRuleHoldsForEveryStation) {
  const QString url = server->Url();
  TStation desk("qa-desk", server->PasswordFile()), line("line-3", server->PasswordFile());
  for (const TStation* s : {&desk, &line})
    ASSERT_EQ(s->Cli({"journal", "--connect", url}).ExitCode, 0);
  ASSERT_EQ(desk.Cli({"journal", "--init"}).ExitCode, 0);

  const QByteArray image = MakeImage(6000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString sha = Sha256Hex(image);
  TDevsim sim({"--count", "8", "--keep-going"}, false, 8);
  ASSERT_TRUE(sim.Started());
  int next = 0;
  const auto program = [&] {
    return line.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[next++]), file});
  };

  // Without the rule the line programs what it is given.
  EXPECT_EQ(program().ExitCode, 0);
  const TCliResult on = desk.Cli({"release", "--require", "on"});
  ASSERT_EQ(on.ExitCode, 0) << on.Err.toStdString();

  struct Step {
    const char* name;
    QStringList deskArgs;
    int exit;
    const char* says;
  } steps[] = {
      {"rule on, not released", {}, 2, "is not released"},
      {"released in the shared journal", {"release", file}, 0, nullptr},
      {"withdrawn", {"release", "--withdraw", sha}, 2, "withdrew it"},
      {"rule lifted", {"release", "--require", "off"}, 0, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.deskArgs.isEmpty()) {
      const TCliResult d = desk.Cli(step.deskArgs);
      ASSERT_EQ(d.ExitCode, 0) << d.Err.toStdString();
    }
    const TCliResult run = program();
    EXPECT_EQ(run.ExitCode, step.exit) << run.Err.toStdString();
    if (step.says) {
      EXPECT_TRUE(run.Err.contains(step.says)) << run.Err.toStdString();
      EXPECT_TRUE(run.Err.contains(sha)) << run.Err.toStdString();
      EXPECT_TRUE(run.Err.contains("the rule of the shared journal " + url))
          << run.Err.toStdString();
    }
    const auto last = line.Records({"--limit", "1"});
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]["outcome"].toString(), step.exit == 0 ? "succeeded" : "not-started");
  }

  // The release is the shared journal's, withdrawn; the line's local journal
  // has none.
  const TCliResult listed = line.Cli({"release", "--list", "--json"});
  ASSERT_EQ(listed.OutLines.size(), 1);
  const QJsonObject row = QJsonDocument::fromJson(listed.OutLines[0].toUtf8()).object();
  EXPECT_EQ(row["sha256"].toString(), sha);
  EXPECT_TRUE(row["withdrawn"].toBool());
  int local = -1;
  EXPECT_TRUE(LocalExec(line, "SELECT count(*) FROM released_images", {}, &local));
  EXPECT_EQ(local, 0);

  // The rule on again, and the server gone: the line refuses, saying why.
  ASSERT_EQ(desk.Cli({"release", "--require", "on"}).ExitCode, 0);
  ASSERT_EQ(desk.Cli({"release", file}).ExitCode, 0);
  EXPECT_EQ(program().ExitCode, 0);
  ASSERT_TRUE(server->Stop());
  const TCliResult away = program();
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(away.ExitCode, 2);
  EXPECT_TRUE(away.Err.contains("cannot be reached")) << away.Err.toStdString();
  EXPECT_TRUE(away.Err.contains(sha)) << away.Err.toStdString();
  ASSERT_EQ(desk.Cli({"release", "--require", "off"}).ExitCode, 0);
}

// A bare --require reads the line's rule back in the words that set it; a
// run the station kept while the server was away is then sent by --sync,
// one record in the singular.
TEST_F(SharedReleases, ABareRequireReadsTheRuleAndOneRecordIsSentInTheSingular) {
  TStation desk("qa-desk", server->PasswordFile());
  ASSERT_EQ(desk.Cli({"journal", "--connect", server->Url()}).ExitCode, 0);
  ASSERT_EQ(desk.Cli({"journal", "--init"}).ExitCode, 0);
  const auto rule = [&] {
    const TCliResult r = desk.Cli({"release", "--require"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.OutLines.size(), 1) << r.OutLines.join('\n').toStdString();
    return r.OutLines.value(0);
  };
  const QString where = server->Url();
  ASSERT_EQ(desk.Cli({"release", "--require", "on"}).ExitCode, 0);
  EXPECT_EQ(rule(),
            "release: every station connected to " + where + " programs released images only");
  ASSERT_EQ(desk.Cli({"release", "--require", "off"}).ExitCode, 0);
  EXPECT_EQ(rule(), "release: the stations connected to " + where +
                        " program any image unless they ask for released images only");

  const QString file = WriteFile(files, "fw.bin", MakeImage(6000, "VQN1"));
  TDevsim sim({"--count", "2"}, false, 2);
  ASSERT_TRUE(sim.Started());
  // The first run reads the rule (off), so that the second may go on
  // without the server.
  ASSERT_EQ(
      desk.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[0]), file}).ExitCode, 0);
  ASSERT_TRUE(server->Stop());
  const TCliResult run =
      desk.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[1]), file});
  ASSERT_TRUE(server->Start());
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  const TCliResult sync = desk.Cli({"journal", "--sync"});
  ASSERT_EQ(sync.ExitCode, 0) << sync.Err.toStdString();
  EXPECT_EQ(sync.OutLines.value(0), "journal: 1 record sent to " + where)
      << sync.OutLines.join('\n').toStdString();
}

namespace {

// The owner's session on a database of the tests' server, made when missing.
QSqlDatabase OwnerSession(const TPostgresServer& server, const QString& db) {
  qputenv("PGPASSFILE", server.PasswordFile().toLocal8Bit());
  const QString name = QStringLiteral("rules-owner-%1-%2").arg(server.Port()).arg(db);
  if (!SqlConnections::Has(name)) {
    {
      QSqlDatabase postgres = SqlConnections::Add("QPSQL", "rules-owner-postgres");
      postgres.setHostName(server.Host());
      postgres.setPort(server.Port());
      postgres.setUserName("vardel");
      postgres.setDatabaseName("postgres");
      if (postgres.open()) QSqlQuery(postgres).exec("CREATE DATABASE " + db);
    }
    SqlConnections::Remove("rules-owner-postgres");
    QSqlDatabase d = SqlConnections::Add("QPSQL", name);
    d.setHostName(server.Host());
    d.setPort(server.Port());
    d.setUserName("vardel");
    d.setDatabaseName(db);
    d.open();
  }
  QSqlDatabase session = SqlConnections::Get(name);
  if (!session.isOpen()) session.open();
  return session;
}

// `vardel-cli ARGS` for the station with its local journal's folder mounted
// read-only, in a mount namespace of the call's own.
TCliResult CliOnReadOnlyData(const TStation& station, const QStringList& args,
                             const QString& runtime) {
  const QString data = station.Dir() + "/data";
  QStringList quoted;
  for (const QString& a : args) quoted << "'" + a + "'";
  const QString script = QStringLiteral(
                             "mount --bind '%1' '%1' && mount -o remount,bind,ro '%1' || exit 90\n"
                             "exec '%2' %3\n")
                             .arg(data, ToolPath("vardel-cli"), quoted.join(' '));
  QProcess shell;
  QProcessEnvironment env = station.Env();
  env.insert("XDG_RUNTIME_DIR", runtime);
  shell.setProcessEnvironment(env);
  shell.start("unshare", {"-m", "--propagation", "private", "sh", "-c", script});
  TCliResult result;
  if (!shell.waitForFinished(120000)) return result;
  result.ExitCode = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
  result.OutLines =
      QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  result.Err = QString::fromUtf8(shell.readAllStandardError());
  return result;
}

}  // namespace

// With the line's rule on, every way the rule can fail to be told refuses
// the run, naming why, and sends nothing: a role the server does not let
// read the rule (whether the station asked for released images or not,
// whether it kept an earlier reading or not), and a server away while the
// local journal keeps no reading or cannot be opened.
TEST_F(SharedReleases, ARuleThatCannotBeReadRefusesTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
  const QString db = "rules";
  ASSERT_TRUE(OwnerSession(*server, db).isOpen());
  const auto exec = [&](const QString& sql) {
    QSqlQuery query(OwnerSession(*server, db));
    const bool ok = query.exec(sql);
    if (!ok) ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return ok;
  };
  const QString url = server->Url(db);
  TStation desk("rules-desk", server->PasswordFile());
  ASSERT_EQ(desk.Cli({"journal", "--connect", url}).ExitCode, 0);
  ASSERT_EQ(desk.Cli({"journal", "--init"}).ExitCode, 0);

  // A role granted what the journal's own tables need, and no more.
  QFile pass(files.path() + "/lean-pgpass");
  ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
  pass.write("*:*:*:lean:lean-secret\n");
  pass.close();
  pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(exec("CREATE ROLE lean LOGIN PASSWORD 'lean-secret'"));
  ASSERT_TRUE(exec("GRANT SELECT, INSERT ON vardel_runs, vardel_schema_version TO lean"));
  const QString leanUrl = server->Url(db, "lean");
  // `journal --connect` refuses such a role (it lacks what a station
  // needs), so these stations are pointed at it by VARDEL_JOURNAL.
  TStation lean("rules-lean", pass.fileName()), kept("rules-kept", pass.fileName());
  for (TStation* s : {&lean, &kept}) s->Set("VARDEL_JOURNAL", leanUrl);

  const QByteArray image = MakeImage(6000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString sha = Sha256Hex(image);
  // "kept" reads the rule while it is off and its role may, then loses the right.
  ASSERT_TRUE(exec("GRANT SELECT ON vardel_rules TO lean"));
  {
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    ASSERT_EQ(kept.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Port()), file}).ExitCode,
              0);
  }
  ASSERT_TRUE(exec("REVOKE SELECT ON vardel_rules FROM lean"));
  ASSERT_EQ(desk.Cli({"release", "--require", "on"}).ExitCode, 0);

  // Stations of the owner's role: one reads "on" and keeps it, one never reads.
  TStation keptOn("rules-kept-on", server->PasswordFile()),
      never("rules-never", server->PasswordFile());
  for (const TStation* s : {&keptOn, &never})
    ASSERT_EQ(s->Cli({"journal", "--connect", url}).ExitCode, 0);
  {
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    const TCliResult first =
        keptOn.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Port()), file});
    ASSERT_EQ(first.ExitCode, 2) << first.Err.toStdString();
    ASSERT_TRUE(first.Err.contains("is not released")) << first.Err.toStdString();
  }

  QTemporaryDir runtime;
  struct Case {
    const char* name;
    const TStation* station;
    bool asked;
    bool serverAway;
    bool readOnly;
    QStringList says;
  } cases[] = {
      {"no right to read the rule, nothing kept",
       &lean,
       false,
       false,
       false,
       {"cannot be read from it", "permission denied for table vardel_rules"}},
      {"no right to read the rule, off kept from before",
       &kept,
       false,
       false,
       false,
       {"cannot be read from it", "permission denied for table vardel_rules"}},
      {"no right to read the rule or the releases, released images asked for",
       &lean,
       true,
       false,
       false,
       {"released images cannot be read", "permission denied for table vardel_released_images"}},
      {"server away, no reading kept",
       &never,
       false,
       true,
       false,
       {"cannot be reached", "has never read its rule"}},
      {"server away, the reading kept cannot be read",
       &keptOn,
       false,
       true,
       true,
       {"cannot be reached", "cannot be read from the local journal",
        "cannot write " + keptOn.JournalPath()}},
  };
  bool stopped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.serverAway && !stopped) {
      ASSERT_TRUE(server->Stop());
      stopped = true;
    }
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    QStringList args{"program", "--lang", "EN", "--lan", LanTarget(sim.Port())};
    if (c.asked) args << "--released-only";
    args << file;
    const TCliResult run =
        c.readOnly ? CliOnReadOnlyData(*c.station, args, runtime.path()) : c.station->Cli(args);
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.startsWith("error: ")) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(sha)) << run.Err.toStdString();
    for (const QString& part : c.says) EXPECT_TRUE(run.Err.contains(part)) << run.Err.toStdString();
    // Every reason is there: no empty brackets where it belongs.
    EXPECT_FALSE(run.Err.contains("()")) << run.Err.toStdString();
    EXPECT_TRUE(run.OutLines.isEmpty()) << run.OutLines.join('\n').toStdString();
    EXPECT_TRUE(SawNothing(sim)) << sim.TranscriptSoFar().toStdString();
  }
  if (stopped) ASSERT_TRUE(server->Start());
  ASSERT_EQ(desk.Cli({"release", "--require", "off"}).ExitCode, 0);
}
