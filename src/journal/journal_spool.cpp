#include "journal/journal_spool.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/private_files.h"
#include "journal/journal_format.h"

namespace {

// A spool file's lock is held by a writer for one append and its disk
// flush, by a claimer until it has renamed the file: a moment. Longer means
// something is stuck, and the next place is tried.
constexpr auto LockWait = std::chrono::seconds(2);

QString SystemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// A folder and the name of a spool file in it.
struct TPlace {
  QString folder;
  QString name;
  bool own = false;     // a folder of this user's own inside a shared one
  bool written = true;  // false: a name an older version wrote, only read
  QString Path() const { return folder + QLatin1Char('/') + name; }
};

std::vector<TPlace> Places(const QString& journalPath) {
  const QFileInfo journal(QFileInfo(journalPath).absoluteFilePath());
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) runtime = QDir::tempPath();
  const QString key = QString::fromLatin1(
      QCryptographicHash::hash(journal.filePath().toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(16));
  const QString uid = QString::number(::geteuid());
  return {
      {journal.absolutePath(), journal.fileName() + QStringLiteral("-spool.jsonl"), false, true},
      // Any user may make a name in the temporary folder before us: the
      // file goes in a folder only we can use.
      {runtime + QStringLiteral("/vardel-journal-") + uid, key + QStringLiteral("-spool.jsonl"),
       true, true},
      {runtime, QStringLiteral("vardel-journal-%1-%2-spool.jsonl").arg(uid, key), false, false},
  };
}

int OpenFolder(const TPlace& place, QString* why) {
  if (place.own) return OpenOwnFolder(place.folder, why);
  const int fd =
      ::open(QFile::encodeName(place.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) *why = QStringLiteral("%1: %2").arg(place.Path(), SystemError(errno));
  return fd;
}

enum class TLock { Held, Moved, Busy };

// Locks the open file `fd` while `name` in the folder `dir` still names it:
// a claimer may rename it, or a releaser delete it, between the opening and
// the lock. Waits at most `wait` for a lock another holds.
TLock LockWhileNamed(int fd, int dir, const QByteArray& name, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  bool locked = false;
  for (;;) {
    struct stat held, named;
    if (::fstat(fd, &held) != 0 ||
        ::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      if (locked) ::flock(fd, LOCK_UN);
      return TLock::Moved;
    }
    if (locked) return TLock::Held;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      locked = true;  // and the name is looked at once more
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return TLock::Busy;
    if (std::chrono::steady_clock::now() >= until) return TLock::Busy;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The whole of `bytes` at the file's end, in one write where the system
// allows it, under the file's lock, so that two programs spooling at once do
// not mix their lines and no line lands in a file a claimer has read.
bool AppendAll(const TPlace& place, const QByteArray& bytes, QString* error) {
  const QString path = place.Path();
  QString why;
  const int dir = OpenFolder(place, &why);
  if (dir < 0) {
    *error = why;
    return false;
  }
  const QByteArray name = QFile::encodeName(place.name);
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    fd = ::openat(dir, name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0) {
      *error = QStringLiteral("%1: %2").arg(path, SystemError(errno));
      break;
    }
    // A file someone else made under our name first would hand them the records.
    if (!IsOwnFile(fd, &why)) {
      *error = QStringLiteral("%1: %2").arg(path, why);
    } else {
      const TLock lock = LockWhileNamed(fd, dir, name, LockWait);
      if (lock == TLock::Held) break;
      *error = QStringLiteral("%1: %2").arg(path, QStringLiteral("locked by another program"));
      // Claimed meanwhile: the name is free for a new file.
      if (lock == TLock::Moved && tries < 10) {
        ::close(fd);
        fd = -1;
        continue;
      }
    }
    ::close(fd);
    fd = -1;
    break;
  }
  ::close(dir);
  if (fd < 0) return false;
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = QStringLiteral("%1: %2").arg(path, SystemError(n < 0 ? errno : ENOSPC));
      // A line cut short would be read as garbage: take back what went.
      if (::ftruncate(fd, ::lseek(fd, 0, SEEK_END) - done) != 0) {
      }
      ::close(fd);
      return false;
    }
    done += n;
  }
  const bool synced = ::fsync(fd) == 0;
  if (!synced) *error = QStringLiteral("%1: %2").arg(path, SystemError(errno));
  ::close(fd);
  return synced;
}

// A name of this claim's own beside the spool file, never one already there.
bool RenameToClaimed(int dir, const QByteArray& name, QByteArray* claimed) {
  for (int tries = 0; tries < 8; ++tries) {
    *claimed = name + '.' + QByteArray::number(::getpid()) + '-' +
               QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    if (::renameat2(dir, name.constData(), dir, claimed->constData(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EINVAL || errno == ENOSYS)  // a file system without it: the random name is enough
      return ::renameat(dir, name.constData(), dir, claimed->constData()) == 0;
    if (errno != EEXIST) return false;
  }
  return false;
}

TRunRecord RecordFromJson(const QJsonObject& object) {
  TRunRecord record;
  for (int f = 0; f < RecordFieldCount; ++f)
    SetFieldValue(record, f, object.value(QLatin1String(FieldInfo(f).name)).toVariant());
  return record;
}

}  // namespace

QStringList SpoolPaths(const QString& journalPath) {
  QStringList paths;
  for (const TPlace& place : Places(journalPath))
    if (place.written) paths << place.Path();
  return paths;
}

QString SpoolRecords(const QString& journalPath, const std::vector<TRunRecord>& records,
                     QString* error) {
  QByteArray lines;
  for (const TRunRecord& record : records) lines += JsonLine(record, true) + '\n';
  QStringList errors;
  for (const TPlace& place : Places(journalPath)) {
    if (!place.written) continue;
    QString why;
    if (AppendAll(place, lines, &why)) return place.Path();
    errors << why;
  }
  *error = errors.join(QStringLiteral("; "));
  return {};
}

TSpoolClaim::~TSpoolClaim() {
  for (const TFile& file : files_) ::close(file.fd);
}

QStringList TSpoolClaim::Files() const {
  QStringList paths;
  for (const TFile& file : files_) paths << file.path;
  return paths;
}

std::vector<TRunRecord> TSpoolClaim::Take(const QString& journalPath) {
  std::vector<TRunRecord> records;
  for (const TPlace& place : Places(journalPath)) {
    // A missing place holds nothing; the next may.
    if (!QFileInfo::exists(place.folder)) continue;
    QString why;
    const int dir = OpenFolder(place, &why);
    if (dir < 0) continue;
    const QByteArray name = QFile::encodeName(place.name);
    // The spool file itself, renamed out of the way of new records, and files
    // an ended process left claimed (their lock went with it).
    QStringList names{place.name};
    const QString claimedPrefix = place.name + QLatin1Char('.');
    for (const QString& left :
         QDir(place.folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
      if (left.startsWith(claimedPrefix) &&
          !Files().contains(place.folder + QLatin1Char('/') + left))
        names << left;
    for (const QString& each : names) {
      const bool spool = each == place.name;
      const QByteArray entry = QFile::encodeName(each);
      const int fd = ::openat(dir, entry.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // Records in a file of someone else's are not this user's runs.
      if (!IsOwnFile(fd, &why) ||
          LockWhileNamed(fd, dir, entry,
                         spool ? std::chrono::milliseconds(LockWait)
                               : std::chrono::milliseconds(0)) != TLock::Held) {
        ::close(fd);
        continue;
      }
      QByteArray claimed = entry;
      if (spool && !RenameToClaimed(dir, entry, &claimed)) {
        ::close(fd);
        continue;
      }
      files_.push_back({place.folder + QLatin1Char('/') + QFile::decodeName(claimed), fd});
      // A file that cannot be read to its end stays for a later claim,
      // which takes it over once this one lets go of its lock: deleting it
      // would lose the records not read.
      if (!Read(files_.back(), &records)) {
        ::close(fd);
        files_.pop_back();
      }
    }
    ::close(dir);
  }
  return records;
}

bool TSpoolClaim::Read(const TFile& file, std::vector<TRunRecord>* records) {
  QByteArray bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(file.fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(buffer, n);
    at += n;
  }
  for (const QByteArray& text : bytes.split('\n')) {
    const QJsonDocument line = QJsonDocument::fromJson(text);
    if (!line.isObject()) continue;
    TRunRecord record = RecordFromJson(line.object());
    // The same record in two files (spooled again by a process killed
    // before it deleted the file it had claimed) is one record.
    if (ids_.contains(record.id)) continue;
    ids_.insert(record.id);
    records->push_back(std::move(record));
  }
  return true;
}

// Each file goes while it is still locked: a claim that opened it meanwhile
// then finds its name gone and leaves it.
void TSpoolClaim::Release() {
  for (const TFile& file : files_) {
    ::unlink(QFile::encodeName(file.path).constData());
    ::close(file.fd);
  }
  files_.clear();
  ids_.clear();
}
