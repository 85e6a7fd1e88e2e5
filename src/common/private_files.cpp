/*
 * New folders and files get owner-only modes at creation, while existing ones are narrowed
 * afterwards by one shared helper that ignores a failed chmod.
 */
#include "common/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Takes group and other rights away (never the owner's): the contents stay.
void Tighten(const QByteArray& path, mode_t keep) {
  struct stat info;
  // Masking can only remove rights: with keep 0600, mode 0640 becomes 0600 and 0440 becomes 0400.
  if (::stat(path.constData(), &info) == 0 && (info.st_mode & 077) != 0)
    ::chmod(path.constData(), info.st_mode & keep);
}

}  // namespace

bool MakePrivateFolder(const QString& folder) {
  const QString path = QDir::cleanPath(QDir(folder).absolutePath());
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString partial;
  for (const QString& part : parts) {
    partial += QLatin1Char('/') + part;
    // EEXIST is normal for the upper folders, whose modes stay as they are.
    if (::mkdir(QFile::encodeName(partial).constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  Tighten(QFile::encodeName(path), 0700);
  return QFileInfo::exists(path);
}

void KeepFilePrivate(const QString& file) { Tighten(QFile::encodeName(file), 0600); }

void CreatePrivateFile(const QString& file) {
  // O_EXCL leaves an existing file untouched.
  const int fd =
      ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}
