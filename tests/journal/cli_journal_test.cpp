// vardel-cli and the local journal, end to end: a record for every run
// attempt, a fleet of 100 without a record lost, a journal that cannot be
// written, a journal on a full disk and on a read-only one, and the journal
// command's forms.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "journal/journal_env.h"
#include "journal/local_journal.h"
#include "journal/run_record.h"
#include "journal/sql_connections.h"
#include "support/child_process.h"
#include "support/child_signal.h"
#include "support/closed_port.h"
#include "support/csv_reader.h"

namespace {

class CliJournal : public ::testing::Test {
 protected:
  QTemporaryDir files;
  QString Image(const QByteArray& bytes) { return WriteFile(files, "fw.bin", bytes); }
};

}  // namespace

TEST_F(CliJournal, FleetOfHundredWritesEveryRecordOnce) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = Image(image);
  TDevsim sim({"--count", "100"}, false, 100);
  ASSERT_TRUE(sim.Started());
  TStation station("bench-7");
  QStringList args{"program", "--lang", "EN", "--json"};
  for (int port : sim.Ports()) args << "--lan" << LanTarget(port);
  const TCliResult run = station.Cli(args << file);
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();

  const auto records = station.Records();
  ASSERT_EQ(records.size(), 100u);
  QSet<QString> ids, targets;
  for (const QJsonObject& r : records) {
    ids << r["id"].toString();
    targets << r["target"].toString();
    EXPECT_EQ(r["outcome"].toString(), "succeeded");
    EXPECT_EQ(r["code"].toInt(-1), 0);
    EXPECT_EQ(r["station"].toString(), "bench-7");
    EXPECT_EQ(r["program"].toString(), "vardel-cli");
    EXPECT_EQ(r["image_sha256"].toString(), Sha256Hex(image));
    EXPECT_EQ(r["image_size"].toInt(), 5000);
    EXPECT_EQ(r["bytes_acknowledged"].toInt(), 5000);
    EXPECT_EQ(r["type_code"].toString(), "56514E31");
    EXPECT_FALSE(r.contains("log"));
  }
  EXPECT_EQ(ids.size(), 100);
  for (int port : sim.Ports()) EXPECT_TRUE(targets.contains(LanTarget(port))) << port;
}

TEST_F(CliJournal, SingleRunsOfEveryEndingAreRecorded) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = Image(image);
  TStation station("s");
  // A port nobody listens on, held for the test so that no simulator below
  // is given it: the connection fails with #1.
  const TClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  const int closedPort = closed.Port();
  TDevsim crc({"--fault", "crc", "--at", "block:0"});
  TDevsim good({});
  ASSERT_TRUE(crc.Started() && good.Started());
  struct Case {
    QString target;
    int exit;
    const char* outcome;
    int code;
    const char* stage;
  } cases[] = {
      {LanTarget(good.Port()), 0, "succeeded", 0, "done"},
      {LanTarget(crc.Port()), 1, "failed", 9, "blocks"},
      {LanTarget(closedPort), 1, "failed", 1, "connecting"},
  };
  for (const Case& c : cases) {
    const TCliResult r = station.Cli({"program", "--lang", "EN", "--lan", c.target, file});
    EXPECT_EQ(r.ExitCode, c.exit) << c.target.toStdString() << r.Err.toStdString();
    const auto records = station.Records({"--log", "--limit", "1"});
    ASSERT_EQ(records.size(), 1u);
    const QJsonObject& rec = records[0];
    EXPECT_EQ(rec["target"].toString(), c.target);
    EXPECT_EQ(rec["outcome"].toString(), c.outcome) << c.target.toStdString();
    EXPECT_EQ(rec["code"].toInt(-1), c.code);
    EXPECT_EQ(rec["stage"].toString(), c.stage);
    EXPECT_EQ(rec["transport"].toString(), "lan");
    EXPECT_EQ(rec["attempt"].toInt(), 1);
    // The log is the run's stdout, line for line.
    EXPECT_EQ(rec["log"].toString(), r.OutLines.join('\n'));
    EXPECT_LE(rec["started"].toString(), rec["ended"].toString());
  }
  EXPECT_EQ(station.Records({"--failed"}).size(), 2u);
  EXPECT_EQ(station.Records({"--target", "127.0.0.1:" + QString::number(good.Port())}).size(), 1u);
}

// An address typed with leading zeros names the same device: the record
// carries the address as the system writes it, and a look-up by either form
// finds it.
TEST_F(CliJournal, AnAddressTypedWithLeadingZerosIsJournaledAsWritten) {
  const QString file = Image(MakeImage(5000, "VQN1"));
  TStation station("s");
  TDevsim good({});
  ASSERT_TRUE(good.Started());
  const QString port = QString::number(good.Port());
  const TCliResult r =
      station.Cli({"program", "--lang", "EN", "--lan", "127.000.0.01:" + port, file});
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  for (const QString& asked : {"127.0.0.1:" + port, "127.0.00.001:" + port}) {
    SCOPED_TRACE(asked.toStdString());
    const auto records = station.Records({"--target", asked});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["target"].toString(), "127.0.0.1:" + port);
  }
}

TEST_F(CliJournal, UnwritableJournalWarnsOnceAndTheRunStands) {
  const QString file = Image(MakeImage(5000, "VQN1"));
  TDevsim sim({"--count", "3", "--keep-going"}, false, 3);
  ASSERT_TRUE(sim.Started());
  TStation station("s");
  // The journal's file is a folder: SQLite can neither open nor make it.
  ASSERT_TRUE(QDir().mkpath(station.JournalPath()));
  QStringList args{"program", "--lang", "EN"};
  for (int port : sim.Ports()) args << "--lan" << LanTarget(port);
  const TCliResult r = station.Cli(args << file);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err.count("warning: journal: "), 1) << r.Err.toStdString();
  EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
  EXPECT_TRUE(r.OutLines.last().startsWith("3 programmed")) << r.OutLines.last().toStdString();

  const TCliResult single =
      station.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[0]), file});
  EXPECT_EQ(single.ExitCode, 0);
  EXPECT_EQ(single.OutLines, SuccessfulLanTranscript);
  EXPECT_EQ(single.Err.count("warning: journal: "), 1) << single.Err.toStdString();

  // Reading a journal that cannot be read is an error of its own.
  const TCliResult read = station.Cli({"journal"});
  EXPECT_EQ(read.ExitCode, 2);
  EXPECT_TRUE(read.Err.contains(station.JournalPath())) << read.Err.toStdString();
}

TEST_F(CliJournal, CsvAndTableForms) {
  const QString file = WriteFile(files, "-=fw.bin", MakeImage(5000, "VQN1"));
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  TStation station("s");
  ASSERT_EQ(station.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Port()), file}).ExitCode,
            0);
  const TCliResult csv = station.Cli({"journal", "--csv"});
  ASSERT_EQ(csv.ExitCode, 0);
  const auto rows = ParseCsv(csv.OutLines.join('\n') + '\n');
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], FieldNames(false));
  EXPECT_EQ(rows[1][int(TRecordField::Outcome)], "succeeded");
  EXPECT_TRUE(rows[1][int(TRecordField::ImagePath)].endsWith("-=fw.bin"));

  const TCliResult table = station.Cli({"journal"});
  ASSERT_EQ(table.ExitCode, 0);
  ASSERT_EQ(table.OutLines.size(), 2);
  EXPECT_TRUE(table.OutLines[0].startsWith("started"));
  EXPECT_TRUE(table.OutLines[1].contains(LanTarget(sim.Port())));
  EXPECT_TRUE(table.OutLines[1].contains("succeeded"));
}

namespace {

// A record of a run on day `day` of January 2026, put straight into a
// station's local journal.
TRunRecord RecordOfDay(int day, const QString& target, const QString& log) {
  TRunRecord record;
  record.id = QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(day);
  record.station = QStringLiteral("s");
  record.program = QStringLiteral("vardel-cli");
  record.started = QStringLiteral("2026-01-0%1T10:00:00.000Z").arg(day);
  record.ended = QStringLiteral("2026-01-0%1T10:00:09.000Z").arg(day);
  record.transport = QStringLiteral("lan");
  record.target = target;
  record.outcome = QStringLiteral("succeeded");
  record.code = 0;
  record.log = log;
  return record;
}

bool PutRecords(const TStation& station, const std::vector<TRunRecord>& records) {
  QDir().mkpath(QFileInfo(station.JournalPath()).path());
  TLocalJournal journal(station.JournalPath());
  return journal.Insert(records, false) &&
         journal.Select(TJournalFilter())->size() == records.size();
}

}  // namespace

// The log is most of a record: a listing reads it only when it shows it.
// The journal's log column is made one that cannot be read at all (its value
// an error when computed), so any listing that reads it fails.
TEST_F(CliJournal, TheLogIsReadOnlyWithLog) {
  TStation station("s");
  std::vector<TRunRecord> records;
  for (int i = 0; i < 3; ++i)
    records.push_back(RecordOfDay(i + 1, QStringLiteral("COM%1").arg(i + 1), "Task accomplished"));
  ASSERT_TRUE(PutRecords(station, records));
  {
    QSqlDatabase db =
        SqlConnections::Add(QStringLiteral("QSQLITE"), QStringLiteral("unreadable-log"));
    db.setDatabaseName(station.JournalPath());
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    for (const char* sql :
         {"ALTER TABLE runs DROP COLUMN log",
          "ALTER TABLE runs ADD COLUMN log TEXT GENERATED ALWAYS AS (json('{')) VIRTUAL"})
      ASSERT_TRUE(query.exec(QString::fromLatin1(sql))) << query.lastError().text().toStdString();
    query.finish();
    db.close();
  }
  SqlConnections::Remove(QStringLiteral("unreadable-log"));
  struct TCase {
    QStringList args;
    int exitCode;
    int lines;  // on stdout, when it succeeds
  };
  const TCase cases[] = {
      {{"journal"}, 0, 4},
      {{"journal", "--limit", "2"}, 0, 3},
      {{"journal", "--json"}, 0, 3},
      {{"journal", "--csv"}, 0, 4},
      {{"journal", "--log"}, 2, 0},
      {{"journal", "--json", "--log"}, 2, 0},
      {{"journal", "--csv", "--log"}, 2, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const TCliResult r = station.Cli(c.args);
    EXPECT_EQ(r.ExitCode, c.exitCode) << r.Err.toStdString();
    if (c.exitCode == 0) {
      EXPECT_EQ(r.OutLines.size(), c.lines);
      EXPECT_TRUE(r.OutLines.last().contains("COM1") || r.OutLines.last().contains("COM2"))
          << r.OutLines.join('\n').toStdString();
    }
  }
}

// The table with the logs: the whole table first, then each record's log,
// newest first, as the records were read in one order each time.
TEST_F(CliJournal, TableWithLogsListsTheTableThenTheLogs) {
  TStation station("s");
  std::vector<TRunRecord> records;
  for (int i = 0; i < 3; ++i)
    records.push_back(RecordOfDay(
        i + 1, i == 1 ? QStringLiteral("192.168.100.200:2101") : QStringLiteral("COM%1").arg(i + 1),
        QStringLiteral("log of %1").arg(i + 1)));
  ASSERT_TRUE(PutRecords(station, records));
  const TCliResult r = station.Cli({"journal", "--log"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  const QStringList expected{
      "== 2026-01-03T10:00:00.000Z COM3 00000000-0000-4000-8000-000000000003",
      "log of 3",
      "",
      "== 2026-01-02T10:00:00.000Z 192.168.100.200:2101 00000000-0000-4000-8000-000000000002",
      "log of 2",
      "",
      "== 2026-01-01T10:00:00.000Z COM1 00000000-0000-4000-8000-000000000001",
      "log of 1"};
  ASSERT_EQ(r.OutLines.size(), 4 + 1 + expected.size()) << r.OutLines.join('\n').toStdString();
  EXPECT_EQ(r.OutLines.mid(5), expected);
  // The columns are as wide as their widest cell: the long target of the
  // middle record pushes the outcome of every line to the same place.
  const int outcome = int(r.OutLines[0].indexOf("outcome"));
  EXPECT_EQ(outcome, r.OutLines[0].indexOf("target") + QString("192.168.100.200:2101").size() + 2);
  for (int line = 1; line < 4; ++line) EXPECT_EQ(r.OutLines[line].indexOf("succeeded"), outcome);
}

// Text from outside keeps what its form can hold: CSV takes a tab as it is
// (only the terminal's controls are escaped), and a log line holding a line
// break of its own stays one line when the log is listed.
TEST_F(CliJournal, TabsInCsvAndLineBreaksInALogLineKeepTheirPlace) {
  TStation station("s");
  TRunRecord record =
      RecordOfDay(1, "COM1", "first\nthe device said \"A\r\nB\"\nTask accomplished");
  record.station = QStringLiteral("bench\t7\x1b[2J");
  ASSERT_TRUE(PutRecords(station, {record}));

  const TCliResult csv = station.Cli({"journal", "--csv", "--log"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err.toStdString();
  const std::vector<QStringList> rows = ParseCsv(csv.OutLines.join('\n') + '\n');
  ASSERT_EQ(rows.size(), 2u) << csv.OutLines.join('\n').toStdString();
  const int station_ = int(rows[0].indexOf("station"));
  const int log = int(rows[0].indexOf("log"));
  ASSERT_GE(station_, 0);
  ASSERT_GE(log, 0);
  EXPECT_EQ(rows[1].value(station_), QStringLiteral("bench\t7\\x1B[2J"));
  EXPECT_EQ(rows[1].value(log), record.log);

  const TCliResult listed = station.Cli({"journal", "--log"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err.toStdString();
  const QStringList tail = listed.OutLines.mid(listed.OutLines.size() - 3);
  EXPECT_EQ(tail, (QStringList{"first", "the device said \"A\\x0D\\x0AB\"", "Task accomplished"}))
      << listed.OutLines.join('\n').toStdString();
}

TEST_F(CliJournal, BadCommandLinesExitTwo) {
  TStation station("s");
  const QStringList cases[] = {
      {"journal", "--since", "yesterday"},
      {"journal", "--limit", "many"},
      {"journal", "--json", "--csv"},
      {"journal", "--frobnicate"},
      {"journal", "extra"},
      {"journal", "--connect", "postgresql://qa:secret@127.0.0.1:1/j"},
      {"journal", "--sync"},
  };
  for (const QStringList& args : cases) {
    const TCliResult r = station.Cli(args);
    EXPECT_EQ(r.ExitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.Err.startsWith("vardel-cli: journal: ")) << r.Err.toStdString();
  }
  // An empty journal lists nothing, happily.
  const TCliResult empty = station.Cli({"journal", "--json"});
  EXPECT_EQ(empty.ExitCode, 0);
  EXPECT_TRUE(empty.OutLines.isEmpty());
}

// On a disk that is full, the records of a call go to a spool file outside
// it, and the call names that file; the next run, with space again, writes
// them into the journal once. A journal on a read-only disk is still listed.
// The disk is a small tmpfs in a mount namespace of the test's own.
TEST_F(CliJournal, FullDiskSpoolsRecordsAndTheNextRunMergesThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString file = Image(MakeImage(5000, "VQN1"));
  TDevsim sim({"--count", "5", "--keep-going"}, false, 5);
  ASSERT_TRUE(sim.Started());
  TStation station("s");
  QTemporaryDir runtime;
  const QString data = station.Dir() + "/data";
  ASSERT_TRUE(QDir().mkpath(data));
  const QString out = files.path();
  const QString cli = ToolPath("vardel-cli");
  const auto lan = [&](int i) { return "--lan " + LanTarget(sim.Ports()[i]); };
  const QString script =
      QStringLiteral(
          "mount -t tmpfs -o size=1m tmpfs '%1' || exit 90\n"
          "mkdir -p '%1/Telmar/Vardel'\n"
          "'%2' program --lang EN %4 '%3' >/dev/null 2>'%5/first.err'\n"
          "dd if=/dev/zero of='%1/filler' bs=4k 2>/dev/null\n"
          "'%2' program --lang EN %6 '%3' >/dev/null 2>'%5/full.err'; echo $? >'%5/full.code'\n"
          "rm -f '%1/filler'\n"
          "'%2' program --lang EN %7 '%3' >/dev/null 2>'%5/freed.err'\n"
          "ls '%1/Telmar/Vardel' >'%5/files'\n"
          "mount -o remount,ro '%1' || exit 91\n"
          "'%2' journal --json >'%5/list.json' 2>'%5/readonly.err'; echo $? >'%5/readonly.code'\n")
          .arg(data, cli, file, lan(0), out, lan(1) + " " + lan(2) + " " + lan(3), lan(4));
  QProcess shell;
  QProcessEnvironment env = station.Env();
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  shell.setProcessEnvironment(env);
  shell.setProcessChannelMode(QProcess::MergedChannels);
  shell.start("unshare", {"-m", "--propagation", "private", "sh", "-c", script});
  ASSERT_TRUE(shell.waitForFinished(120000));
  ASSERT_EQ(shell.exitCode(), 0) << shell.readAll().constData();
  const auto read = [&](const QString& name) {
    QFile f(out + "/" + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("(missing)");
  };
  EXPECT_EQ(read("first.err"), "");
  EXPECT_EQ(read("full.code").trimmed(), "0");
  // The full disk's call says how many records it kept, and where.
  const QString full = read("full.err");
  // Taken into the journal by the next run, the spool file is gone.
  QStringList spools;
  for (QDirIterator it(runtime.path(), {"*spool.jsonl*"}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
       it.hasNext();)
    spools << it.next();
  EXPECT_TRUE(spools.isEmpty()) << spools.join(' ').toStdString();
  EXPECT_TRUE(full.contains("3 run records")) << full.toStdString();
  EXPECT_TRUE(full.contains(runtime.path() + "/vardel-journal-")) << full.toStdString();
  EXPECT_EQ(full.count("warning: journal: "), 1) << full.toStdString();
  EXPECT_EQ(read("freed.err"), "");

  QSet<QString> ids;
  int lines = 0;
  for (const QString& line : read("list.json").split('\n', Qt::SkipEmptyParts)) {
    ++lines;
    ids << QJsonDocument::fromJson(line.toUtf8()).object()["id"].toString();
  }
  EXPECT_EQ(lines, 5) << read("list.json").toStdString();
  EXPECT_EQ(ids.size(), 5);
  // Read from the read-only disk, where the last writer left no side files.
  EXPECT_EQ(read("files"), "journal.sqlite\n");
  EXPECT_EQ(read("readonly.code").trimmed(), "0") << read("readonly.err").toStdString();
}

// A stop during the check of a very large file (3 GiB, sparse) ends the
// check at its next piece: the call exits stopped at once, nothing is sent,
// and the run's record says stopped, without a digest of bytes never sent.
TEST_F(CliJournal, StopDuringTheCheckOfALargeFileEndsPromptly) {
  const QString path = files.filePath("large.bin");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(MakeImage(5000, "VQN1")), 5000);
    ASSERT_TRUE(file.resize(qint64(3) << 30));
  }
  TDevsim sim({}, true);
  ASSERT_TRUE(sim.Started());
  TStation station("s");
  TChildProcess cli;
  ASSERT_TRUE(cli.Start(ToolPath("vardel-cli"),
                        {"program", "--lang", "EN", "--com", sim.PtyPath(), path},
                        station.EnvList()));
  // The check has begun once the call holds the file open.
  const auto reading = [&] {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(cli.Pid());
    for (const QString& fd :
         QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
      if (QFileInfo(fds + "/" + fd).symLinkTarget() == path) return true;
    return false;
  };
  QElapsedTimer wait;
  wait.start();
  while (!reading() && wait.elapsed() < 30000) QThread::msleep(5);
  ASSERT_TRUE(reading());
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(SignalChild(cli.Pid(), SIGINT));
  ASSERT_TRUE(cli.WaitForExit(60000));
  const qint64 ms = clock.elapsed();
  std::printf("SIGINT during the check of 3 GiB: exit after %lld ms\n", ms);
  EXPECT_EQ(cli.ExitCode(), 130) << cli.Errors().constData();
  EXPECT_LT(ms, 5000);
  const auto records = station.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"].toString(), "stopped");
  EXPECT_EQ(records[0]["bytes_acknowledged"].toInt(-1), 0);
  EXPECT_TRUE(records[0]["image_sha256"].isNull())
      << records[0]["image_sha256"].toString().toStdString();
}
