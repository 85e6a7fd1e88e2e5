// The local SQLite journal: records written and read back with the filters,
// an older schema brought up to date, and a journal that cannot be written
// costing one warning while its records wait in memory.

#include "journal/local_journal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>

#include "journal/journal.h"
#include "journal/journal_reading.h"
#include "journal/sql_connections.h"
#include "support/file_modes.h"

namespace {

// Fills the fields the tests do not vary. The run ends when it starts, and any outcome but success
// gets code 9, a stopped run too.
TRunRecord Record(const QString& id, const QString& started, const QString& target,
                  const QString& outcome, const QString& image = "/fw/a.bin") {
  TRunRecord r;
  r.id = id;
  r.station = "s1";
  r.user = "u";
  r.program = "vardel-cli";
  r.version = "1";
  r.started = started;
  r.ended = started;
  r.transport = "lan";
  r.target = target;
  r.imagePath = image;
  r.outcome = outcome;
  r.code = outcome == "succeeded" ? 0 : 9;
  r.stage = "done";
  return r;
}

// Keeps the order of the records, so comparing ids also checks the sorting.
QStringList Ids(const std::vector<TRunRecord>& records) {
  QStringList ids;
  for (const TRunRecord& r : records) ids << r.id;
  return ids;
}

// A journal as the first version wrote it: no send mark, no index.
void MakeFirstVersionJournal(const QString& path) {
  {
    QSqlDatabase db = SqlConnections::Add("QSQLITE", "v1");
    db.setDatabaseName(path);
    EXPECT_TRUE(db.open());
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
    EXPECT_TRUE(q.exec("INSERT INTO schema_version VALUES (1)"));
    EXPECT_TRUE(q.exec(
        "CREATE TABLE runs (id TEXT PRIMARY KEY NOT NULL, station TEXT NOT NULL, \"user\" TEXT, "
        "program TEXT NOT NULL, version TEXT, started TEXT NOT NULL, ended TEXT NOT NULL, "
        "transport TEXT, target TEXT, device TEXT, image_path TEXT, image_size INTEGER, "
        "image_sha256 TEXT, type_label TEXT, type_code TEXT, override INTEGER NOT NULL, "
        "outcome TEXT NOT NULL, code INTEGER, stage TEXT, bytes_acknowledged INTEGER, "
        "attempt INTEGER NOT NULL, log TEXT)"));
    EXPECT_TRUE(q.exec(
        "INSERT INTO runs VALUES ('old', 's0', 'u', 'vardel', '1', '2023-01-01T00:00:00.000Z', "
        "'2023-01-01T00:00:01.000Z', 'lan', '10.0.0.9:2101', NULL, '/fw/old.bin', 10, 'ff', NULL, "
        "NULL, 0, 'succeeded', 0, 'done', 10, 1, 'x')"));
    db.close();
  }
  SqlConnections::Remove("v1");
}

}  // namespace

TEST(LocalJournal, WritesAndFiltersNewestFirst) {
  QTemporaryDir dir;
  TLocalJournal journal(dir.path() + "/deep/er/journal.sqlite");
  ASSERT_TRUE(
      journal.Insert({Record("a", "2024-05-01T08:00:00.000Z", "10.0.0.1:2101", "succeeded"),
                      Record("b", "2024-05-02T08:00:00.000Z", "10.0.0.2:2101", "failed"),
                      Record("c", "2024-05-03T08:00:00.000Z", "COM3", "stopped", "/fw/b.bin")},
                     false))
      << journal.Error().toStdString();
  struct Case {
    TJournalFilter filter;
    QStringList ids;
  };
  std::vector<Case> cases(7);
  cases[0].ids = {"c", "b", "a"};
  cases[1].filter.failedOnly = true, cases[1].ids = {"c", "b"};
  cases[2].filter.since = "2024-05-02T00:00:00.000Z", cases[2].ids = {"c", "b"};
  cases[3].filter.until = "2024-05-02T00:00:00.000Z", cases[3].ids = {"a"};
  cases[4].filter.target = "COM3", cases[4].ids = {"c"};
  cases[5].filter.text = "b.bin", cases[5].ids = {"c"};
  cases[6].filter.limit = 1, cases[6].ids = {"c"};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto records = journal.Select(cases[i].filter);
    ASSERT_TRUE(records) << journal.Error().toStdString();
    EXPECT_EQ(Ids(*records), cases[i].ids) << "case " << i;
  }
  // The same record again is kept once.
  ASSERT_TRUE(journal.Insert({Record("a", "2024-05-01T08:00:00.000Z", "x", "failed")}, false));
  EXPECT_EQ(journal.Select({})->size(), 3u);
}

TEST(LocalJournal, RecordsRoundTripWithNulls) {
  QTemporaryDir dir;
  TLocalJournal journal(dir.path() + "/journal.sqlite");
  TRunRecord r = Record("n", "2024-05-01T08:00:00.000Z", "COM1", "not-started");
  r.code.reset();
  r.device = "/dev/ttyS0";
  r.log = "line 1\nline 2";
  r.override = true;
  r.bytesAcknowledged = 12288;
  r.attempt = 3;
  ASSERT_TRUE(journal.Insert({r}, false));
  const auto back = journal.Select({});
  ASSERT_TRUE(back && back->size() == 1);
  for (int f = 0; f < RecordFieldCount; ++f)
    EXPECT_EQ(FieldValue((*back)[0], f), FieldValue(r, f)) << FieldInfo(f).name;
}
// A file of the first version, read and never written (as the window's
// reader and vardel-cli journal read it), gives its rows as they are: the
// columns added since read as nulls, and the file stays at its version.
TEST(LocalJournal, AFileOfTheFirstVersionIsReadAsItIs) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/v1.sqlite";
  MakeFirstVersionJournal(path);
  TJournalReader reader({path, std::nullopt});
  const TJournalPage page = reader.ReadPage({});
  EXPECT_TRUE(page.error.isEmpty()) << page.error.toStdString();
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].id, "old");
  EXPECT_TRUE(page.rows[0].unitSerial.isEmpty());
  {
    TLocalJournal journal(path);
    ASSERT_TRUE(journal.OpenForReading()) << journal.Error().toStdString();
    EXPECT_FALSE(journal.HasUnitFields());
    const auto records = journal.Select({});
    ASSERT_TRUE(records) << journal.Error().toStdString();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_TRUE((*records)[0].unitSerial.isNull());
    QSqlQuery version(journal.Database());
    ASSERT_TRUE(version.exec("SELECT version FROM schema_version") && version.next());
    EXPECT_EQ(version.value(0).toInt(), 1);
  }
}

TEST(LocalJournal, MigratesTheFirstSchemaVersion) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/journal.sqlite";
  MakeFirstVersionJournal(path);
  TLocalJournal journal(path);
  // The first write brings the schema up to date before it stores the record, so this one call
  // covers both.
  ASSERT_TRUE(journal.Insert({Record("new", "2024-05-01T08:00:00.000Z", "COM2", "failed")}, true))
      << journal.Error().toStdString();
  const auto records = journal.Select({});
  ASSERT_TRUE(records);
  EXPECT_EQ(Ids(*records), QStringList({"new", "old"}));
  // Only the new record waits to be sent. The old row predates the send mark and must not be taken
  // for unsent after the migration.
  EXPECT_EQ(journal.UnsentCount(), 1);
  QSqlQuery version(journal.Database());
  ASSERT_TRUE(version.exec("SELECT version FROM schema_version") && version.next());
  // The stored version has to move along with the table, or the next opening would migrate again.
  EXPECT_EQ(version.value(0).toInt(), LocalSchemaVersion);
}

TEST(LocalJournal, NewerSchemaIsReadButNotWritten) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/journal.sqlite";
  {
    TLocalJournal journal(path);
    ASSERT_TRUE(journal.Insert({Record("a", "2024-05-01T08:00:00.000Z", "COM2", "failed")}, false));
    QSqlQuery q(journal.Database());
    // A version far above the current one stands for a journal written by a later program.
    ASSERT_TRUE(q.exec("UPDATE schema_version SET version = 99"));
  }
  TLocalJournal journal(path);
  // Writing to a table whose layout is unknown could damage it, so the insert is refused and the
  // error says why.
  EXPECT_FALSE(journal.Insert({Record("b", "2024-05-01T08:00:00.000Z", "COM2", "failed")}, false));
  EXPECT_TRUE(journal.Error().contains("newer")) << journal.Error().toStdString();
  // A second object reads the file on its own, independent of the state the refused write left in
  // the first.
  TLocalJournal reader(path);
  const auto records = reader.Select({});
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 1u);
}

TEST(LocalJournal, UnwritableJournalWarnsOnceAndKeepsRecordsUntilItCanWrite) {
  QTemporaryDir dir;
  // A file where the journal's folder should be: nothing can be made there,
  // whoever runs the test.
  const QString blocker = dir.path() + "/Vardel";
  QFile block(blocker);
  ASSERT_TRUE(block.open(QIODevice::WriteOnly));
  block.close();
  const QString path = blocker + "/journal.sqlite";
  std::atomic<int> warnings{0};
  QString warning;
  TJournal journal({path, std::nullopt}, [&](const QString& text) {
    warning = text;
    ++warnings;
  });
  // Flushing after each record makes three separate failed writes, so the single warning shows
  // that later failures stay quiet.
  for (int i = 0; i < 3; ++i) {
    journal.Add(Record(QString("r%1").arg(i), "2024-05-01T08:00:00.000Z", "COM2", "failed"));
    journal.Flush();
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(warning.startsWith("journal: ")) << warning.toStdString();
  EXPECT_TRUE(warning.contains(path)) << warning.toStdString();
  // A failed write gives nothing up: all three records are still held in memory.
  EXPECT_EQ(journal.Held(), 3);
  // The journal can be written again: the held records go with the next one.
  ASSERT_TRUE(QFile::remove(blocker));
  journal.Add(Record("r3", "2024-05-01T08:00:00.000Z", "COM2", "failed"));
  journal.Flush();
  // The three held records and the new one go out together, which leaves none held and four in the
  // file.
  EXPECT_EQ(journal.Held(), 0);
  // Recovery brings no further warning.
  EXPECT_EQ(warnings, 1);
  TLocalJournal reader(path);
  EXPECT_EQ(reader.Select({})->size(), 4u);
}

// The journal holds targets, image paths and logs: with the usual umask 022
// its folder is 0700 and its files 0600, from new, and an existing journal
// left open to every user is tightened with every record kept.
TEST(LocalJournal, FolderAndFilesAreTheUsersAlone) {
  // Under this umask an ordinary new folder would be 0755 and a new file 0644, so the tighter
  // modes checked below can come only from the journal itself.
  const TUmask umask022(022);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing journal" : "a new journal");
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Telmar/Vardel";
    const QString path = folder + "/journal.sqlite";
    if (existing) {
      {
        // This journal is closed at the end of its block, before the modes are loosened, so the
        // one opened later has to tighten them when it opens.
        TLocalJournal journal(path);
        ASSERT_TRUE(
            journal.Insert({Record("old", "2024-05-01T08:00:00.000Z", "x", "failed")}, false));
      }
      // All files in the folder are opened up, including any that SQLite leaves beside the
      // database.
      for (const QString& file : QDir(folder).entryList(QDir::Files))
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/" + file).constData(), 0644), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    TLocalJournal journal(path);
    ASSERT_TRUE(journal.Insert({Record("new", "2024-05-02T08:00:00.000Z", "y", "failed")}, false))
        << journal.Error().toStdString();
    EXPECT_EQ(ModeOf(folder), mode_t(0700));
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_TRUE(files.contains("journal.sqlite")) << files.join(' ').toStdString();
    // Files that SQLite keeps beside the database hold the same records, so they are held to the
    // same mode.
    for (const QString& file : files)
      EXPECT_EQ(ModeOf(folder + "/" + file), mode_t(0600)) << file.toStdString();
    EXPECT_EQ(Ids(*journal.Select({})),
              existing ? QStringList({"new", "old"}) : QStringList({"new"}));
  }
}

// The table a new journal gets is the declared one, column by column, and the
// same as a journal of the first version gets by its migration.
TEST(LocalJournal, TableColumnsAreTheDeclaredFields) {
  QTemporaryDir dir;
  const QString fresh = dir.path() + "/fresh.sqlite", migrated = dir.path() + "/migrated.sqlite";
  MakeFirstVersionJournal(migrated);
  for (const QString& path : {fresh, migrated}) {
    SCOPED_TRACE(path.toStdString());
    TLocalJournal journal(path);
    ASSERT_TRUE(journal.OpenForWriting()) << journal.Error().toStdString();
    QSqlQuery query(journal.Database());
    ASSERT_TRUE(query.exec("PRAGMA table_info(runs)"));
    QStringList columns, expected;
    while (query.next())
      columns << QString("%1 %2 notnull=%3 pk=%4")
                     .arg(query.value("name").toString(), query.value("type").toString())
                     .arg(query.value("notnull").toInt())
                     .arg(query.value("pk").toInt());
    for (int f = 0; f < RecordFieldCount; ++f)
      expected << QString("%1 %2 notnull=%3 pk=%4")
                      .arg(FieldInfo(f).name, FieldInfo(f).localType)
                      .arg(FieldInfo(f).required ? 1 : 0)
                      .arg(FieldInfo(f).key ? 1 : 0);
    // The journal's own mark follows the record's fields.
    expected << "pending_send INTEGER notnull=1 pk=0";
    // Then the station's chain (record_chain.h), null on older records.
    expected << "chain_seq INTEGER notnull=0 pk=0"
             << "chain_prev TEXT notnull=0 pk=0"
             << "chain_digest TEXT notnull=0 pk=0";
    // A migrated file has the columns added since its first version at its
    // end (SQLite appends them), in whatever order its versions added them:
    // every statement names its columns, so only the set must match there.
    if (path == migrated) {
      columns.sort();
      expected.sort();
    }
    EXPECT_EQ(columns, expected);
  }
}
