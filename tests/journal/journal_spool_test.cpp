// The spool of records the local journal could not take: every spool file
// read, every field kept (the run's log too), nothing lost to a process
// killed while it holds spooled records, no record handed to or taken from
// another user, the cause of a broken journal named, and a journal another
// program keeps locked costing a program's end a short wait, not two busy
// time-outs.

#include "journal/journal_spool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <optional>

#include "common/private_files.h"
#include "journal/journal.h"
#include "journal/local_journal.h"
#include "journal/sql_connections.h"
#include "support/child_process.h"
#include "support/file_modes.h"

namespace {

// The other user of the machine, as the tests play it (they run as root in CI).
constexpr uid_t OtherUser = 65534;

TRunRecord Record(const QString& id, const QString& log = {}) {
  TRunRecord r;
  r.id = id;
  r.station = "s1";
  r.user = "u";
  r.program = "vardel-cli";
  r.version = "1";
  r.started = "2024-05-01T08:00:00.000Z";
  r.ended = "2024-05-01T08:00:01.500Z";
  r.transport = "lan";
  r.target = "10.0.0.1:2101";
  r.imagePath = "/fw/a.bin";
  r.imageSize = 5000;
  r.imageSha256 = "ab12";
  r.typeLabel = "VQN1";
  r.typeCode = "56514E31";
  r.outcome = "failed";
  r.code = 9;
  r.stage = "blocks";
  r.bytesAcknowledged = 4096;
  r.attempt = 2;
  r.log = log;
  return r;
}

QStringList Ids(const QString& journalPath) {
  TLocalJournal reader(journalPath);
  const auto records = reader.Select({});
  EXPECT_TRUE(records) << reader.Error().toStdString();
  QStringList ids;
  if (records)
    for (const TRunRecord& r : *records) ids << r.id;
  ids.sort();
  return ids;
}

// A variable of the environment set (or unset, with a null value) for the
// scope of the object.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const QByteArray& value)
      : name_(name), saved_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ~TScopedEnv() {
    if (had_)
      qputenv(name_, saved_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  QByteArray saved_;
  bool had_;
};

// A journal whose folder is a file: nothing can be made there, not even the
// spool beside it, whoever runs the test; removing the file mends it.
struct TBlockedJournal {
  QTemporaryDir dir;
  QString blocker = dir.path() + "/Vardel";
  QString path = blocker + "/journal.sqlite";
  TBlockedJournal() {
    QFile block(blocker);
    EXPECT_TRUE(block.open(QIODevice::WriteOnly));
  }
  void Mend() { EXPECT_TRUE(QFile::remove(blocker)); }
};

// Spools the records as a program ending with a journal it cannot write does.
TJournalEnd EndUnwritten(const QString& journalPath, const std::vector<TRunRecord>& records) {
  TJournal journal({journalPath, std::nullopt}, {});
  for (const TRunRecord& r : records) journal.Add(r);
  return journal.Close();
}

// The test program run again as a child: the child's part of a test, chosen
// by its name, with what it needs in the environment.
constexpr char ChildVariable[] = "VARDEL_SPOOL_TEST_JOURNAL";

}  // namespace

// The child's part of KilledHolderOfSpooledRecordsLosesNone: a program whose
// journal still cannot be written takes the spool in with its own record,
// and is killed before its end.
TEST(JournalSpoolChild, DISABLED_WritesAndIsKilled) {
  const QString path = qEnvironmentVariable(ChildVariable);
  if (path.isEmpty()) GTEST_SKIP() << "run by JournalSpool.KilledHolderOfSpooledRecordsLosesNone";
  TJournal journal({path, std::nullopt}, {});
  journal.Add(Record("child"));
  journal.Flush();
  // One write(): the kill never leaves half a line in the pipe.
  const QByteArray line = "flushed " + QByteArray::number(journal.Held()) + '\n';
  ASSERT_EQ(::write(STDOUT_FILENO, line.constData(), size_t(line.size())), line.size());
  ::raise(SIGKILL);
}

// Records spooled by one program, taken in by a second that still cannot
// write the journal and is killed: a third program, with the journal mended,
// writes them. Killed before its end, the second keeps its own record nowhere;
// the spooled ones are on disk until they are written.
TEST(JournalSpool, KilledHolderOfSpooledRecordsLosesNone) {
  QTemporaryDir runtime;
  const TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QTemporaryDir dir;
  // The journal's file is a folder: SQLite can neither open nor make it,
  // while the spool beside it can be written.
  const QString path = dir.path() + "/journal.sqlite";
  ASSERT_TRUE(QDir().mkpath(path));
  const TJournalEnd first = EndUnwritten(path, {Record("a"), Record("b")});
  ASSERT_EQ(first.kept, 2) << first.text.toStdString();

  TChildProcess child;
  ASSERT_TRUE(child.Start(
      QCoreApplication::applicationFilePath(),
      {"--gtest_filter=JournalSpoolChild.DISABLED_WritesAndIsKilled",
       "--gtest_also_run_disabled_tests"},
      {QString("%1=%2").arg(ChildVariable, path), "XDG_RUNTIME_DIR=" + runtime.path()}));
  ASSERT_TRUE(child.WaitForExit(60000));
  // It held its record and the two spooled ones when it was killed.
  const QByteArray out = child.ReadRest();
  EXPECT_TRUE(out.contains("flushed 3\n")) << out.constData() << child.Errors().constData();
  EXPECT_EQ(child.ExitCode(), -1) << "not killed: " << child.Errors().constData();

  ASSERT_TRUE(QDir(path).removeRecursively());
  {
    TJournal journal({path, std::nullopt}, {});
    journal.Add(Record("c"));
    const TJournalEnd end = journal.Close();
    EXPECT_TRUE(end.text.isEmpty()) << end.text.toStdString();
  }
  EXPECT_EQ(Ids(path), QStringList({"a", "b", "c"}));
  // Nothing is left to take in again.
  EXPECT_EQ(QDir(dir.path()).entryList({"journal.sqlite-spool*"}, QDir::Files), QStringList());
}

// A claimed file a killed program left after its records were written, and
// the same records spooled again: each record is written once, and the files
// go.
TEST(JournalSpool, RecordsInSeveralSpoolFilesAreWrittenOnce) {
  QTemporaryDir runtime;
  const TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QTemporaryDir dir;
  const QString path = dir.path() + "/journal.sqlite";
  {
    TLocalJournal journal(path);
    ASSERT_TRUE(journal.Insert({Record("a")}, false)) << journal.Error().toStdString();
  }
  QString error;
  const QString spool = SpoolRecords(path, {Record("a"), Record("b")}, &error);
  ASSERT_EQ(spool, path + "-spool.jsonl") << error.toStdString();
  ASSERT_TRUE(QFile::copy(spool, spool + ".4242-1"));
  {
    TJournal journal({path, std::nullopt}, {});
    journal.Add(Record("c"));
    EXPECT_TRUE(journal.Close().text.isEmpty());
  }
  TLocalJournal reader(path);
  const auto records = reader.Select({});
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 3u);
  EXPECT_EQ(Ids(path), QStringList({"a", "b", "c"}));
  EXPECT_EQ(QDir(dir.path()).entryList({"journal.sqlite-spool*"}, QDir::Files), QStringList());
}

// No file beside the journal (its folder could not be made when the records
// were spooled): the records in the second spool place are still taken in.
TEST(JournalSpool, RecordsOnlyInTheSecondPlaceAreWritten) {
  QTemporaryDir runtime;
  const TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  TBlockedJournal journal;
  const TJournalEnd end = EndUnwritten(journal.path, {Record("a"), Record("b")});
  ASSERT_EQ(end.kept, 2) << end.text.toStdString();
  ASSERT_EQ(end.where, SpoolPaths(journal.path).value(1));
  ASSERT_FALSE(QFileInfo::exists(SpoolPaths(journal.path).value(0)));
  journal.Mend();
  EXPECT_TRUE(EndUnwritten(journal.path, {Record("c")}).text.isEmpty());
  EXPECT_EQ(Ids(journal.path), QStringList({"a", "b", "c"}));
  EXPECT_FALSE(QFileInfo::exists(end.where));
}

// Every field of a spooled record reaches the journal as it was, the run's
// log (several lines, any script) included, whichever place kept it.
TEST(JournalSpool, SpooledRecordsKeepEveryField) {
  QTemporaryDir runtime;
  const TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  TRunRecord full = Record(
      "full",
      QString::fromUtf8("Połączono z 10.0.0.1:2101\n....\nError has occured #9\n\ttab \"q\""));
  full.device = "/dev/ttyUSB0";
  full.override = true;
  TRunRecord bare = Record("bare");
  bare.code.reset();
  bare.imageSha256.clear();
  bare.typeLabel.clear();
  bare.typeCode.clear();
  for (const bool besideTheJournal : {true, false}) {
    SCOPED_TRACE(besideTheJournal ? "beside the journal" : "in the runtime folder");
    TBlockedJournal journal;
    if (besideTheJournal) {
      journal.Mend();
      ASSERT_TRUE(QDir().mkpath(journal.path));
    }
    const TJournalEnd end = EndUnwritten(journal.path, {full, bare});
    ASSERT_EQ(end.kept, 2) << end.text.toStdString();
    EXPECT_EQ(end.where, SpoolPaths(journal.path).value(besideTheJournal ? 0 : 1));
    if (besideTheJournal)
      ASSERT_TRUE(QDir(journal.path).removeRecursively());
    else
      journal.Mend();
    EXPECT_TRUE(EndUnwritten(journal.path, {Record("next")}).text.isEmpty());
    TLocalJournal reader(journal.path);
    const auto back = reader.Select({});
    ASSERT_TRUE(back && back->size() == 3) << reader.Error().toStdString();
    for (const TRunRecord& expected : {full, bare}) {
      const auto it = std::find_if(back->begin(), back->end(),
                                   [&](const TRunRecord& r) { return r.id == expected.id; });
      ASSERT_NE(it, back->end()) << expected.id.toStdString();
      for (int f = 0; f < RecordFieldCount; ++f)
        EXPECT_EQ(FieldValue(*it, f), FieldValue(expected, f))
            << expected.id.toStdString() << " " << FieldInfo(f).name;
    }
  }
}

// Without a runtime folder the second spool place is in the temporary folder,
// where any user may make a name first. Whatever another user made there,
// the records never go into a file or folder of theirs: they go into a
// folder of this user's own, or are reported lost.
TEST(JournalSpool, AnotherUsersNamesInTheTemporaryFolderGetNoRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  const TScopedEnv noRuntime("XDG_RUNTIME_DIR", QByteArray());
  QTemporaryDir tmp;
  ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 01777), 0);
  const TScopedEnv tmpdir("TMPDIR", tmp.path().toLocal8Bit());
  struct Case {
    const char* what;
    std::function<QString(const QString& key, const QString& own)>
        plant;  // returns what the other user owns
    bool lost;
  };
  const QString uid = QString::number(::geteuid());
  const auto theirs = [](const QString& path) {
    return ::chown(QFile::encodeName(path).constData(), OtherUser, OtherUser) == 0;
  };
  const std::vector<Case> cases = {
      {"a file under the name an older version spooled to",
       [&](const QString& key, const QString&) {
         const QString file =
             tmp.path() + QString("/vardel-journal-%1-%2-spool.jsonl").arg(uid, key);
         QFile f(file);
         EXPECT_TRUE(f.open(QIODevice::WriteOnly));
         f.close();
         EXPECT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
         EXPECT_TRUE(theirs(file));
         return file;
       },
       false},
      {"a folder under this user's folder name",
       [&](const QString&, const QString& own) {
         EXPECT_TRUE(QDir().mkpath(own));
         EXPECT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
         EXPECT_TRUE(theirs(own));
         return own;
       },
       true},
      {"a link under this user's folder name to a folder of theirs",
       [&](const QString&, const QString& own) {
         const QString target = tmp.path() + "/theirs";
         EXPECT_TRUE(QDir().mkpath(target));
         EXPECT_EQ(::chmod(QFile::encodeName(target).constData(), 0777), 0);
         EXPECT_TRUE(theirs(target));
         EXPECT_TRUE(QFile::link(target, own));
         return target;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBlockedJournal journal;
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(QFileInfo(journal.path).absoluteFilePath().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    const QString own = tmp.path() + "/vardel-journal-" + uid;
    const QString planted = c.plant(key, own);
    const TJournalEnd end = EndUnwritten(journal.path, {Record("secret")});
    // Nothing of the record in what the other user owns.
    QFileInfo info(planted);
    if (info.isDir()) {
      EXPECT_EQ(QDir(planted).entryList(QDir::Files | QDir::Hidden), QStringList())
          << planted.toStdString();
    } else {
      EXPECT_EQ(info.size(), 0) << planted.toStdString();
    }
    EXPECT_NE(QFileInfo(end.where).absolutePath(), QFileInfo(planted).absoluteFilePath());
    if (c.lost) {
      EXPECT_EQ(end.lost, 1) << end.text.toStdString();
      EXPECT_TRUE(end.error.contains(own)) << end.error.toStdString();
    } else {
      ASSERT_EQ(end.kept, 1) << end.text.toStdString();
      EXPECT_EQ(ModeOf(QFileInfo(end.where).absolutePath()), mode_t(0700));
      EXPECT_EQ(ModeOf(end.where), mode_t(0600));
      struct stat folder {};
      ASSERT_EQ(
          ::lstat(QFile::encodeName(QFileInfo(end.where).absolutePath()).constData(), &folder), 0);
      EXPECT_EQ(folder.st_uid, ::geteuid());
      EXPECT_TRUE(S_ISDIR(folder.st_mode));
    }
    if (QFileInfo(own).isSymLink())
      ASSERT_TRUE(QFile::remove(own));
    else
      ASSERT_TRUE(QDir(own).removeRecursively());
    if (QFileInfo(planted).isDir())
      ASSERT_TRUE(QDir(planted).removeRecursively());
    else
      QFile::remove(planted);
  }
}

// A spool file another user put beside the journal (its folder left open)
// or in the temporary folder is not this user's record: it is neither
// written into the journal nor removed.
TEST(JournalSpool, AnotherUsersSpoolFileIsNotTakenIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  QTemporaryDir runtime;
  const TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QTemporaryDir dir;
  const QString path = dir.path() + "/journal.sqlite";
  QString error;
  const QString spool = SpoolRecords(path, {Record("forged")}, &error);
  ASSERT_EQ(spool, path + "-spool.jsonl") << error.toStdString();
  // A claimed file left by a process of theirs, too.
  ASSERT_TRUE(QFile::copy(spool, spool + ".4242-1"));
  for (const QString& file : {spool, spool + ".4242-1"})
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), OtherUser, OtherUser), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
  EXPECT_TRUE(EndUnwritten(path, {Record("mine")}).text.isEmpty());
  EXPECT_EQ(Ids(path), QStringList({"mine"}));
  EXPECT_TRUE(QFileInfo::exists(spool));
  EXPECT_TRUE(QFileInfo::exists(spool + ".4242-1"));

  // Nor is a record spooled into their file: it goes to the next place.
  QTemporaryDir open;
  ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0777), 0);
  const QString unwritable = open.path() + "/journal.sqlite";
  ASSERT_TRUE(QDir().mkpath(unwritable));
  const QString planted = unwritable + "-spool.jsonl";
  {
    QFile f(planted);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0666), 0);
  ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), OtherUser, OtherUser), 0);
  const TJournalEnd end = EndUnwritten(unwritable, {Record("secret")});
  EXPECT_EQ(end.kept, 1) << end.text.toStdString();
  EXPECT_EQ(end.where, SpoolPaths(unwritable).value(1));
  EXPECT_EQ(QFileInfo(planted).size(), 0);
}

// Keeping a file or folder private never changes what a link in its place
// points to.
TEST(JournalSpool, PrivateFilesAreNotTightenedThroughALink) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/elsewhere", file = dir.path() + "/elsewhere.txt";
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(folder, dir.path() + "/Vardel"));
  ASSERT_TRUE(QFile::link(file, dir.path() + "/journal.sqlite-wal"));
  MakePrivateFolder(dir.path() + "/Vardel");
  KeepFilePrivate(dir.path() + "/journal.sqlite-wal");
  EXPECT_EQ(ModeOf(folder), mode_t(0755));
  EXPECT_EQ(ModeOf(file), mode_t(0644));
  // What is really ours in its place is still tightened.
  MakePrivateFolder(folder);
  KeepFilePrivate(file);
  EXPECT_EQ(ModeOf(folder), mode_t(0700));
  EXPECT_EQ(ModeOf(file), mode_t(0600));
}

// A journal file that is not a database, or one whose pages are damaged:
// every run keeps its records in the spool (more each time), and the warning
// says why, naming the file, after what it said before.
TEST(JournalSpool, BrokenJournalsWarningNamesTheCause) {
  QTemporaryDir runtime;
  const TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  struct Case {
    const char* what;
    std::function<void(const QString& path)> damage;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"not a database",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray(8192, 'x'));
       },
       "file is not a database"},
      {"damaged pages",
       [](const QString& path) {
         {
           TLocalJournal journal(path);
           std::vector<TRunRecord> records;
           for (int i = 0; i < 50; ++i)
             records.push_back(Record(QString("old%1").arg(i), QString(200, 'l')));
           ASSERT_TRUE(journal.Insert(records, false));
         }
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         const qint64 size = f.size();
         ASSERT_GT(size, 4096 * 3);
         // Every page but the first (the schema), whose tables then point
         // into garbage.
         ASSERT_TRUE(f.seek(4096));
         f.write(QByteArray(size - 4096, char(0xA5)));
       },
       "database disk image is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.path() + "/journal.sqlite";
    c.damage(path);
    TLocalJournal probe(path);
    ASSERT_FALSE(probe.Insert({Record("probe")}, false));
    const QString cause = probe.Error();
    EXPECT_TRUE(cause.contains(c.cause)) << cause.toStdString();
    EXPECT_TRUE(cause.contains(path)) << cause.toStdString();
    for (int run = 1; run <= 2; ++run) {
      const TJournalEnd end = EndUnwritten(path, {Record(QString("r%1").arg(run))});
      EXPECT_EQ(end.kept, run);
      EXPECT_EQ(end.text, QString("journal: %1 run records could not be written into %2; they are "
                                  "kept in %3 and the next "
                                  "run writes them into the journal (%4)")
                              .arg(run)
                              .arg(path, path + "-spool.jsonl", cause));
    }
  }
}

// Another program keeps the journal locked (an open transaction) while a
// program ends: its last round is already waiting for the lock when the end
// comes. The end waits for the lock only briefly and then spools the records
// at once, where the journal's busy time-out (10 s) used to be sat out by that
// round and again by the end's own. The limit below is one busy time-out,
// five times the end's wait, so a busy machine does not reach it; the records
// are written once the lock has gone.
TEST(JournalSpool, LockedJournalCostsTheEndAShortWait) {
  QTemporaryDir runtime;
  const TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QTemporaryDir dir;
  const QString path = dir.path() + "/journal.sqlite";
  {
    TLocalJournal journal(path);
    ASSERT_TRUE(journal.Insert({Record("old")}, false));
  }
  // A record an earlier program spooled: the round takes it in first, so its
  // file's going says the round has begun.
  QString error;
  const QString spool = SpoolRecords(path, {Record("spooled")}, &error);
  ASSERT_FALSE(spool.isEmpty()) << error.toStdString();
  {
    QSqlDatabase locker = SqlConnections::Add("QSQLITE", "locker");
    locker.setDatabaseName(path);
    ASSERT_TRUE(locker.open());
    QSqlQuery lock(locker);
    ASSERT_TRUE(lock.exec("BEGIN IMMEDIATE"));
    QElapsedTimer clock;
    TJournalEnd end;
    {
      TJournal journal({path, std::nullopt}, {});
      journal.Add(Record("new"));
      QElapsedTimer wait;
      wait.start();
      while (QFileInfo::exists(spool) && wait.elapsed() < 30000) QThread::msleep(1);
      EXPECT_FALSE(QFileInfo::exists(spool));
      // The end's own wait, not the journal's start.
      clock.start();
      end = journal.Close();
    }
    const qint64 ms = clock.elapsed();
    std::printf("journal locked by another connection: the end took %lld ms\n", ms);
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(end.kept, 2) << end.text.toStdString();
    EXPECT_TRUE(end.text.contains("database is locked")) << end.text.toStdString();
    ASSERT_TRUE(lock.exec("ROLLBACK"));
    lock = QSqlQuery();
    locker.close();
  }
  SqlConnections::Remove("locker");
  EXPECT_TRUE(EndUnwritten(path, {Record("later")}).text.isEmpty());
  EXPECT_EQ(Ids(path), QStringList({"later", "new", "old", "spooled"}));
}
