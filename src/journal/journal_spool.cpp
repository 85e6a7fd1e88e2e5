/*
 * Appends run records as JSON lines to the first of two candidate files that takes them, and later
 * reads them back for a merge. Writing and claiming both get their paths from SpoolPaths, so a
 * spool is found again only if both processes derive the same folder. Claiming leaves the renamed
 * files on disk; the caller hands their names to ReleaseSpool, which deletes them, so it must
 * first have the records held elsewhere.
 */
#include "journal/journal_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

#include "journal/journal_format.h"

namespace {

// The whole of `bytes` at the file's end, in one write where the system
// allows it, so that two programs spooling at once do not mix their lines.
bool AppendAll(const QString& path, const QByteArray& bytes, QString* error) {
  // O_APPEND puts each write at the file's current end, whatever another process added meanwhile.
  // With O_NOFOLLOW the open fails if the path's last component is a symbolic link.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
      // A line cut short would be read as garbage: take back what went.
      if (::ftruncate(fd, ::lseek(fd, 0, SEEK_END) - done) != 0) {
      }
      ::close(fd);
      return false;
    }
    done += n;
  }
  // A failed sync counts as a failure although the lines were written: SpoolRecords then goes on
  // to the next path, and one record may stand in both files.
  const bool synced = ::fsync(fd) == 0;
  if (!synced) *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  ::close(fd);
  return synced;
}

TRunRecord RecordFromJson(const QJsonObject& object) {
  TRunRecord record;
  for (int f = 0; f < RecordFieldCount; ++f)
    SetFieldValue(record, f, object.value(QLatin1String(FieldInfo(f).name)).toVariant());
  return record;
}

}  // namespace

QStringList SpoolPaths(const QString& journalPath) {
  const QString absolute = QFileInfo(journalPath).absoluteFilePath();
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) folder = QDir::tempPath();
  // Hashing the absolute path gives a relative and an absolute spelling of one journal the same 16
  // hex digits.
  const QByteArray key = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return {absolute + QStringLiteral("-spool.jsonl"),
          folder + QStringLiteral("/vardel-journal-%1-%2-spool.jsonl").arg(::getuid()).arg(QString::fromLatin1(key))};
}

QString SpoolRecords(const QString& journalPath, const std::vector<TRunRecord>& records, QString* error) {
  QByteArray lines;
  for (const TRunRecord& record : records) lines += JsonLine(record, true) + '\n';
  QStringList errors;
  for (const QString& path : SpoolPaths(journalPath)) {
    QString why;
    if (AppendAll(path, lines, &why)) return path;
    errors << why;
  }
  *error = errors.join(QStringLiteral("; "));
  return {};
}

std::vector<TRunRecord> ClaimSpooled(const QString& journalPath, QStringList* claimed) {
  std::vector<TRunRecord> records;
  for (const QString& path : SpoolPaths(journalPath)) {
    if (!QFileInfo::exists(path)) continue;
    const QString mine = path + QStringLiteral(".%1").arg(::getpid());
    // The rename fails if another process claimed the file after the check above; its records are
    // then that process's to merge.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(mine).constData()) != 0) continue;
    *claimed << mine;
    QFile file(mine);
    if (!file.open(QIODevice::ReadOnly)) continue;
    while (!file.atEnd()) {
      const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
      // A line that does not parse as a JSON object is passed over, and reading goes on with the
      // next.
      if (line.isObject()) records.push_back(RecordFromJson(line.object()));
    }
  }
  return records;
}

void ReleaseSpool(const QStringList& claimed) {
  for (const QString& mine : claimed) QFile::remove(mine);
}
