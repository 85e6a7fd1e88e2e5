// The shared journal laid out by month, on a PostgreSQL 15 server of the
// test's own: an older, unpartitioned journal upgraded in place by
// `journal --init` (every row, its chain, the rights and triggers on it kept),
// and the oldest months archived, dropped and restored, compared field by
// field; an archive that does not read back drops nothing.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "journal/journal_env.h"
#include "journal/local_journal.h"
#include "journal/shared_archive.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "support/postgres_suite.h"

namespace {

// A run of `station` started at `started`, as a run writes it.
TRunRecord MonthRun(int i, const QString& station, const QString& started) {
  TRunRecord r;
  r.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
  r.station = station;
  r.user = "u";
  r.program = "vardel-cli";
  r.version = "1";
  r.started = started;
  r.ended = started;
  r.transport = "lan";
  r.target = QStringLiteral("10.0.0.%1:2101").arg(i % 250);
  r.imagePath = "/fw/a.bin";
  r.imageSize = 4096;
  r.imageSha256 = QString(64, 'a');
  r.outcome = i % 7 == 0 ? "failed" : "succeeded";
  if (i % 7 == 0)
    r.code = 14;
  else
    r.code = 0;
  r.stage = "done";
  r.bytesAcknowledged = 4096;
  r.log = QStringLiteral("line 1\nline \"%1\" \u00e9").arg(i);
  if (i % 3 == 0) r.unitSerial = QStringLiteral("SN-%1").arg(i);
  return r;
}

// Two stations' records over six months, November 2025 to April 2026.
std::vector<TRunRecord> StationRuns(const QString& station, int first) {
  std::vector<TRunRecord> records;
  for (int i = 0; i < 24; ++i) {
    const int month = 11 + i / 4;  // four a month
    const QString started = QStringLiteral("%1-%2-%3T10:%4:00.%5Z")
                                .arg(month > 12 ? 2026 : 2025)
                                .arg((month - 1) % 12 + 1, 2, 10, QLatin1Char('0'))
                                .arg(1 + i % 4 * 7, 2, 10, QLatin1Char('0'))
                                .arg(i % 60, 2, 10, QLatin1Char('0'))
                                .arg(first % 1000 + i, 3, 10, QLatin1Char('0'));
    records.push_back(MonthRun(first + i, station, started));
  }
  return records;
}

class SharedMonths : public TPostgresSuite<SharedMonths> {
 protected:
  static void TearDownTestSuite() {
    for (const QString& name : SqlConnections::Names())
      if (name.startsWith("months-owner-")) SqlConnections::Remove(name);
    TPostgresSuite::TearDownTestSuite();
  }
  static QSqlDatabase Owner(const QString& db) {
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    const QString name = "months-owner-" + db;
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
  static QStringList Column(const QString& db, const QString& sql) {
    QSqlQuery query(Owner(db));
    QStringList values;
    if (!query.exec(sql)) {
      ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
      return values;
    }
    while (query.next()) values << (query.isNull(0) ? "<null>" : query.value(0).toString());
    return values;
  }
  static qint64 Number(const QString& db, const QString& sql) {
    return Column(db, sql).value(0, "-1").toLongLong();
  }
  static TJournalUrl Url(const QString& db) {
    Owner(db);
    QString error;
    return *ParseJournalUrl(server->Url(db), &error);
  }
  // Every row of the runs, each column as the server writes it as text (to
  // the microsecond), in the order of the ids.
  static std::vector<QStringList> Rows(const QString& db) {
    const QStringList names =
        Column(db,
               "SELECT quote_ident(column_name) FROM information_schema.columns WHERE table_name = "
               "'vardel_runs' ORDER BY ordinal_position");
    QStringList texts;
    for (const QString& name : names) texts << QStringLiteral("%1::text").arg(name);
    std::vector<QStringList> rows;
    QSqlQuery query(Owner(db));
    if (!query.exec("SELECT " + texts.join(", ") + " FROM vardel_runs ORDER BY id")) {
      ADD_FAILURE() << query.lastError().text().toStdString();
      return rows;
    }
    rows.push_back(names);
    while (query.next()) {
      QStringList row;
      for (int c = 0; c < names.size(); ++c)
        row << (query.isNull(c) ? "<null>" : query.value(c).toString());
      rows.push_back(row);
    }
    return rows;
  }
  // The same rows, each column alike; the rows that differ are named.
  static void ExpectSameRows(const std::vector<QStringList>& got,
                             const std::vector<QStringList>& expected) {
    EXPECT_EQ(got.size(), expected.size());
    for (size_t r = 0; r < std::min(got.size(), expected.size()); ++r)
      EXPECT_EQ(got[r], expected[r]) << "row " << r;
  }
  // Each station's local journal with its records, chained, all sent to
  // `db`; and a few records by plain SQL with starts to the microsecond.
  void Fill(const QString& db) {
    for (const auto& [station, first] : {std::pair<QString, int>{"s1", 1000}, {"s2", 2000}}) {
      TLocalJournal local(dir.path() + "/" + db + "-" + station + ".sqlite");
      ASSERT_TRUE(local.Insert(StationRuns(station, first), true)) << local.Error().toStdString();
      QString error;
      ASSERT_EQ(SendWaitingRecords(local, Url(db), &error), 24) << error.toStdString();
    }
    ASSERT_TRUE(
        Exec(db,
             "INSERT INTO vardel_runs (id, station, program, started, ended, override, "
             "outcome, attempt) SELECT ('00000000-0000-4000-9000-' || lpad(n::text, 12, "
             "'0'))::uuid, 'bulk', 'sql', timestamptz '2025-12-31 23:59:59.999999+00' + "
             "n * interval '17 days 0.000123 seconds', timestamptz '2026-01-01 00:00:00+00' "
             "+ n * interval '17 days', false, 'succeeded', 1 FROM generate_series(0, 5) n"));
  }
  // The records as a station reads them, and each grouping of the summary.
  static QStringList Summaries(const TStation& station) {
    QStringList out;
    for (const char* by : {"day", "station", "code", "image", "target"}) {
      const TCliResult r = station.Cli({"journal", "--summary", "--by", by, "--json"});
      EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
      out << QString::fromLatin1(by) << r.OutLines;
    }
    return out;
  }
  TStation Admin(const QString& db) const {
    TStation station("months-admin", server->PasswordFile());
    station.Set("VARDEL_JOURNAL", server->Url(db));
    return station;
  }
  QTemporaryDir dir;
};

// The journal as the release before this one left it: an unpartitioned
// table with rows of six months, chains, a role's rights and a trigger of
// its own on it. --init moves every row into its month and keeps the rest.
TEST_F(SharedMonths, InitUpgradesAnUnpartitionedJournalInPlace) {
  const QString db = "upgrade";
  {
    TSharedJournal shared(Url(db));
    ASSERT_EQ(shared.Init({}, PartitionedSharedSchema - 1),
              std::optional<int>(PartitionedSharedSchema - 1))
        << shared.Error().toStdString();
  }
  ASSERT_TRUE(Exec(db, "CREATE ROLE months_clerk LOGIN"));
  ASSERT_TRUE(Exec(db, "GRANT SELECT, INSERT ON vardel_runs TO months_clerk"));
  // A trigger that counts what arrives, as a table of counts would, and
  // leaves alone what is only moved.
  ASSERT_TRUE(Exec(db, "CREATE TABLE months_seen (n bigint NOT NULL)"));
  ASSERT_TRUE(Exec(db, "INSERT INTO months_seen VALUES (0)"));
  ASSERT_TRUE(Exec(db,
                   "CREATE FUNCTION months_count() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF current_setting('vardel.no_count', true) = 'on' THEN RETURN NULL; END IF; "
                   "UPDATE months_seen SET n = n + 1; RETURN NULL; END $$"));
  ASSERT_TRUE(Exec(db,
                   "CREATE TRIGGER months_counted AFTER INSERT ON vardel_runs FOR EACH ROW "
                   "EXECUTE FUNCTION months_count()"));
  Fill(db);
  ASSERT_EQ(Column(db, "SELECT relkind::text FROM pg_class WHERE relname = 'vardel_runs'"),
            QStringList{"r"});
  const std::vector<QStringList> before = Rows(db);
  ASSERT_EQ(before.size(), 1u + 48 + 6);
  const qint64 seen = Number(db, "SELECT n FROM months_seen");
  EXPECT_EQ(seen, 54);

  const TStation admin = Admin(db);
  const TCliResult init = admin.Cli({"journal", "--init"});
  ASSERT_EQ(init.ExitCode, 0) << init.Err.toStdString();
  EXPECT_EQ(init.OutLines.value(0), "journal: " + server->Url(db) + " is at schema version " +
                                        QString::number(SharedSchemaVersion));
  // A line a month, the last one with every row.
  EXPECT_TRUE(init.Err.contains("journal: moved 8 of 54 records (2025-11)\n"))
      << init.Err.toStdString();
  EXPECT_TRUE(init.Err.contains("journal: moved 54 of 54 records (2026-04)\n"))
      << init.Err.toStdString();

  ExpectSameRows(Rows(db), before);
  EXPECT_EQ(Column(db, "SELECT relkind::text FROM pg_class WHERE relname = 'vardel_runs'"),
            QStringList{"p"});
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs_default"), 0);
  for (const QString& month : {"2025_11", "2025_12", "2026_01", "2026_02", "2026_03", "2026_04"})
    EXPECT_GT(Number(db, "SELECT count(*) FROM vardel_runs_" + month), 0) << month.toStdString();
  // Every index of the table on every partition, the key among them.
  const qint64 indexes =
      Number(db, "SELECT count(*) FROM pg_indexes WHERE tablename = 'vardel_runs'");
  EXPECT_EQ(indexes, 8);
  EXPECT_EQ(Column(db,
                   "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                   "WHERE i.inhparent = 'vardel_runs'::regclass AND (SELECT count(*) FROM "
                   "pg_indexes x WHERE x.tablename = c.relname) <> " +
                       QString::number(indexes)),
            QStringList{});
  EXPECT_EQ(
      Number(db, "SELECT count(*) FROM pg_inherits WHERE inhparent = 'vardel_runs'::regclass"),
      1 + 6 + 1 + SharedMonthsAhead);
  EXPECT_EQ(Column(db,
                   "SELECT has_table_privilege('months_clerk', 'vardel_runs', 'INSERT') AND "
                   "has_table_privilege('months_clerk', 'vardel_runs', 'SELECT')"),
            QStringList{"true"});
  EXPECT_EQ(Column(db,
                   "SELECT tgname FROM pg_trigger WHERE tgrelid = 'vardel_runs'::regclass AND "
                   "NOT tgisinternal ORDER BY tgname"),
            // The table's own trigger carried over; the counts' comes with the
            // version after the months.
            (QStringList{"months_counted", "vardel_runs_count"}));
  EXPECT_EQ(Number(db, "SELECT n FROM months_seen"), seen);

  const TCliResult verify = admin.Cli({"journal", "--verify"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.OutLines.join('\n').toStdString();
  EXPECT_EQ(verify.OutLines.value(1),
            QStringLiteral("journal: %1: 54 records, 48 chained in 2 chains, 6 unchained; every "
                           "chain holds")
                .arg(server->Url(db)));

  // A record sent again after the upgrade is taken once; a new one is
  // counted once.
  {
    TLocalJournal local(dir.path() + "/" + db + "-s1.sqlite");
    ASSERT_TRUE(local.OpenForWriting());
    ASSERT_TRUE(QSqlQuery(local.Database()).exec("UPDATE runs SET pending_send = 1"));
    ASSERT_TRUE(local.Insert({MonthRun(1500, "s1", UtcStamp())}, true));
    QString error;
    ASSERT_EQ(SendWaitingRecords(local, Url(db), &error), 25) << error.toStdString();
  }
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs"), 55);
  EXPECT_EQ(Number(db, "SELECT count(DISTINCT id) FROM vardel_runs"), 55);
  EXPECT_EQ(Number(db, "SELECT n FROM months_seen"), seen + 1);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs_default"), 0);

  // Once more changes nothing.
  const std::vector<QStringList> upgraded = Rows(db);
  ASSERT_EQ(admin.Cli({"journal", "--init"}).ExitCode, 0);
  ExpectSameRows(Rows(db), upgraded);
}

// Records of a month that has no partition go to the DEFAULT one and are
// never refused; --init gives them their month.
TEST_F(SharedMonths, InitGivesTheDefaultPartitionsRecordsTheirMonths) {
  const QString db = "settle";
  {
    TSharedJournal shared(Url(db));
    ASSERT_EQ(shared.Init(), std::optional<int>(SharedSchemaVersion))
        << shared.Error().toStdString();
  }
  Fill(db);
  const std::vector<QStringList> before = Rows(db);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs_default"), 54);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM pg_class WHERE relname = 'vardel_runs_2026_01'"), 0);
  ASSERT_EQ(Admin(db).Cli({"journal", "--init"}).ExitCode, 0);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs_default"), 0);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs_2026_01"), 8 + 1);
  ExpectSameRows(Rows(db), before);
  // The months ahead: this month's and twelve more.
  const QDate now = QDateTime::currentDateTimeUtc().date();
  for (const int ahead : {0, 1, SharedMonthsAhead})
    EXPECT_EQ(Number(db, "SELECT count(*) FROM pg_class WHERE relname = '" +
                             MonthPartitionName(MonthOf(now).addMonths(ahead)) + "'"),
              1)
        << ahead;
}

// The oldest months archived and dropped, then restored: every row and its
// chain as it was, compared field by field, and the summaries the same.
TEST_F(SharedMonths, ArchiveDropsTheOldestMonthsAndRestoreBringsThemBack) {
  const QString db = "archive";
  {
    TSharedJournal shared(Url(db));
    ASSERT_EQ(shared.Init(), std::optional<int>(SharedSchemaVersion));
  }
  Fill(db);
  const TStation admin = Admin(db);
  const std::vector<QStringList> before = Rows(db);
  const QStringList summaries = Summaries(admin);
  const QString file = dir.path() + "/old-months.jsonl.gz";

  const TCliResult archive = admin.Cli({"journal", "--archive", "2026-02", "--to", file});
  ASSERT_EQ(archive.ExitCode, 0) << archive.Err.toStdString();
  // November to January: 8 + 8 + 8 of the stations', 1 + 1 by SQL (the last
  // day of 2025 to the microsecond, and January the 17th).
  EXPECT_EQ(archive.OutLines.value(0),
            QStringLiteral("journal: 26 records of 2025-11 to 2026-01 (3 months before "
                           "2026-02-01) archived to %1 and dropped from %2")
                .arg(file, server->Url(db)));
  for (const QString& month : {"2025_11", "2025_12", "2026_01"})
    EXPECT_EQ(
        Number(db, "SELECT count(*) FROM pg_class WHERE relname = 'vardel_runs_" + month + "'"), 0);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs WHERE started < '2026-02-01 00:00+00'"),
            0);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs"), 54 - 26);

  // Each station's chain goes on from where the archive left it.
  const TCliResult archivedVerify = admin.Cli({"journal", "--verify"});
  EXPECT_EQ(archivedVerify.ExitCode, 0) << archivedVerify.OutLines.join('\n').toStdString();
  EXPECT_EQ(archivedVerify.OutLines.value(1),
            QStringLiteral("journal: %1: 28 records, 24 chained in 2 chains, 4 unchained; every "
                           "chain holds")
                .arg(server->Url(db)));

  // The months archived still count: every summary the counts answer is as
  // it was before the archive (one by target reads the rows that are left).
  const QStringList archived = Summaries(admin);
  const qsizetype byTarget = summaries.indexOf("target");
  ASSERT_GT(byTarget, 0);
  EXPECT_EQ(archived.mid(0, byTarget), summaries.mid(0, byTarget));
  EXPECT_NE(archived.mid(byTarget), summaries.mid(byTarget));

  // zcat reads it: a record a line, with its chain.
  QProcess zcat;
  zcat.start("gzip", {"-dc", file});
  ASSERT_TRUE(zcat.waitForFinished(60000));
  EXPECT_EQ(zcat.exitCode(), 0);
  const QList<QByteArray> lines = zcat.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 26);
  const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(first.keys().size(), RecordFieldCount + 3);
  EXPECT_EQ(first["started"].toString(), "2025-11-01T10:00:00.000Z");
  EXPECT_EQ(first["chain_seq"].toInteger(), 1);
  EXPECT_EQ(first["chain_prev"].toString(), QString(64, '0'));
  EXPECT_EQ(QString::fromUtf8(lines[0]).left(9), "{\"id\":\"00");

  const TCliResult restore = admin.Cli({"journal", "--restore", file});
  ASSERT_EQ(restore.ExitCode, 0) << restore.Err.toStdString();
  EXPECT_EQ(restore.OutLines.value(0),
            QStringLiteral("journal: 26 records of 2025-11 to 2026-01 restored from %1 to %2 (0 "
                           "there already)")
                .arg(file, server->Url(db)));
  ExpectSameRows(Rows(db), before);
  EXPECT_EQ(Summaries(admin), summaries);
  const TCliResult verify = admin.Cli({"journal", "--verify"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.OutLines.join('\n').toStdString();

  // Restored twice: each record is there already and left as it is.
  const TCliResult again = admin.Cli({"journal", "--restore", file});
  ASSERT_EQ(again.ExitCode, 0) << again.Err.toStdString();
  EXPECT_TRUE(again.OutLines.value(0).startsWith("journal: 0 records of 2025-11 to 2026-01"))
      << again.OutLines.value(0).toStdString();
  EXPECT_TRUE(again.OutLines.value(0).endsWith("(26 there already)"));
  ExpectSameRows(Rows(db), before);

  // Nothing before the oldest month: nothing written.
  const TCliResult none = admin.Cli({"journal", "--archive", "2020-01", "--to", file + ".none"});
  EXPECT_EQ(none.ExitCode, 0) << none.Err.toStdString();
  EXPECT_TRUE(none.OutLines.value(0).endsWith("holds no month before 2020-01-01; nothing archived"))
      << none.OutLines.value(0).toStdString();
  EXPECT_FALSE(QFile::exists(file + ".none"));
}

TEST_F(SharedMonths, ArchiveRefusesWhatIsNoMonthsBoundary) {
  const TStation admin = Admin("refuse");
  const QString file = dir.path() + "/refused.gz";
  for (const char* before :
       {"2026-07-15", "2026-13", "2026-7", "2026-07-01T00:00:00Z", "July", "", "2026-02-30"}) {
    SCOPED_TRACE(before);
    const TCliResult r = admin.Cli({"journal", "--archive", before, "--to", file});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err.trimmed(),
              "vardel-cli: journal: --archive takes the first day of a month: "
              "2026-07 or 2026-07-01");
    EXPECT_FALSE(QFile::exists(file));
  }
  TCliResult r = admin.Cli({"journal", "--archive", "2026-07"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err.trimmed(), "vardel-cli: journal: --archive needs --to FILE");
  QFile there(file);
  ASSERT_TRUE(there.open(QIODevice::WriteOnly));
  there.close();
  r = admin.Cli({"journal", "--archive", "2026-07", "--to", file});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_TRUE(r.Err.contains("exists already")) << r.Err.toStdString();
  EXPECT_EQ(QFile(file).size(), 0);
  r = admin.Cli({"journal", "--restore", file, "--archive", "2026-07"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_TRUE(r.Err.contains("go alone")) << r.Err.toStdString();
}

// The file as zlib writes it; false when it cannot.
bool WriteGzip(const QString& path, const QByteArray& bytes) {
  gzFile out = gzopen(QFile::encodeName(path).constData(), "wb");
  if (!out) return false;
  const bool written =
      bytes.isEmpty() || gzwrite(out, bytes.constData(), unsigned(bytes.size())) > 0;
  return gzclose(out) == Z_OK && written;
}

QByteArray ReadGzip(const QString& path) {
  QByteArray bytes;
  gzFile in = gzopen(QFile::encodeName(path).constData(), "rb");
  if (!in) return bytes;
  char chunk[4096];
  int got = 0;
  while ((got = gzread(in, chunk, sizeof chunk)) > 0) bytes.append(chunk, got);
  gzclose(in);
  return bytes;
}

// An archive spoilt between its writing and its reading back: the months
// stay, every row as it was, and the file is removed.
TEST_F(SharedMonths, AnArchiveThatDoesNotReadBackDropsNothing) {
  const QString db = "spoilt";
  {
    TSharedJournal shared(Url(db));
    ASSERT_EQ(shared.Init(), std::optional<int>(SharedSchemaVersion));
  }
  Fill(db);
  // Each month in a partition of its own.
  ASSERT_EQ(Admin(db).Cli({"journal", "--init"}).ExitCode, 0);
  const std::vector<QStringList> before = Rows(db);
  const struct {
    const char* name;
    std::function<void(const QString& path)> spoil;
    const char* said;
  } cases[] = {
      {"cut short",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         ASSERT_TRUE(f.resize(f.size() / 2));
       },
       "the compressed data end too early"},
      {"a byte changed",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         const qint64 at = f.size() / 2;
         f.seek(at);
         char byte = 0;
         ASSERT_TRUE(f.getChar(&byte));
         f.seek(at);
         ASSERT_TRUE(f.putChar(char(byte ^ 0x20)));
       },
       "does not read back as written"},
      {"a record's field changed",
       [](const QString& path) {
         QByteArray text = ReadGzip(path);
         ASSERT_TRUE(text.contains("\"station\":\"s2\""));
         text.replace("\"station\":\"s2\"", "\"station\":\"s3\"");
         ASSERT_TRUE(QFile::remove(path) && WriteGzip(path, text));
       },
       "their digests differ"},
      {"the last record gone",
       [](const QString& path) {
         QByteArray text = ReadGzip(path);
         text.chop(1);
         text = text.left(text.lastIndexOf('\n') + 1);
         ASSERT_TRUE(QFile::remove(path) && WriteGzip(path, text));
       },
       "records read back"},
      {"not gzip",
       [](const QString& path) {
         const QByteArray text = ReadGzip(path);
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write(text);
       },
       "not a gzip file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.path() + "/" + QString::fromLatin1(c.name).replace(' ', '-') + ".gz";
    TSharedJournal shared(Url(db));
    TArchiveOptions options;
    bool spoilt = false;
    options.written = [&](const QString& path) {
      EXPECT_EQ(path, file);
      c.spoil(path);
      spoilt = true;
    };
    QString why;
    const auto archived = ArchiveSharedMonths(shared, QDate(2026, 2, 1), file, options, &why);
    EXPECT_TRUE(spoilt);
    EXPECT_FALSE(archived);
    EXPECT_TRUE(why.contains("does not read back as written")) << why.toStdString();
    EXPECT_TRUE(why.contains(c.said)) << why.toStdString();
    EXPECT_TRUE(why.endsWith("nothing is dropped")) << why.toStdString();
    EXPECT_FALSE(QFile::exists(file));
    ExpectSameRows(Rows(db), before);
    EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs_2025_11"), 8);
  }
  // Unspoilt, the same call archives.
  TSharedJournal shared(Url(db));
  QString why;
  const auto archived =
      ArchiveSharedMonths(shared, QDate(2026, 2, 1), dir.path() + "/good.gz", {}, &why);
  ASSERT_TRUE(archived) << why.toStdString();
  EXPECT_EQ(archived->records, 26);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs"), 54 - 26);
  // An archive that does not read to its end puts nothing back.
  const TStation admin = Admin(db);
  const QString cut = dir.path() + "/good-cut.gz";
  ASSERT_TRUE(QFile::copy(dir.path() + "/good.gz", cut));
  {
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.resize(f.size() * 3 / 4));
  }
  const TCliResult broken = admin.Cli({"journal", "--restore", cut});
  EXPECT_EQ(broken.ExitCode, 1);
  EXPECT_TRUE(broken.Err.contains("the compressed data end too early; nothing restored"))
      << broken.Err.toStdString();
  EXPECT_EQ(Number(db, "SELECT count(*) FROM vardel_runs"), 54 - 26);
  // After an archive, a record removed where the chain now begins is still
  // found.
  EXPECT_EQ(admin.Cli({"journal", "--verify"}).ExitCode, 0);
  ASSERT_TRUE(Exec(db, "DELETE FROM vardel_runs WHERE station = 's1' AND chain_seq = 13"));
  const TCliResult verify = admin.Cli({"journal", "--verify"});
  EXPECT_EQ(verify.ExitCode, 1);
  EXPECT_TRUE(verify.OutLines.value(1).contains(
      "chain broken at station s1, started 2026-02-08T10:13:00.013Z, target 10.0.0.13:2101, "
      "place 14"))
      << verify.OutLines.join('\n').toStdString();
  EXPECT_TRUE(
      verify.OutLines.value(1).endsWith("removed: the record before it (place 13) is missing"))
      << verify.OutLines.join('\n').toStdString();
}

}  // namespace
