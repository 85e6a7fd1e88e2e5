#include "common/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// Takes group and other rights away (never the owner's): the contents stay.
// Only a file or folder of this user's own, itself and not what a link at
// `path` points to: the mode is changed through a descriptor of the very
// object looked at.
void Tighten(const QByteArray& path, mode_t keep) {
  struct stat seen;
  if (::lstat(path.constData(), &seen) != 0 || !(S_ISREG(seen.st_mode) || S_ISDIR(seen.st_mode)) ||
      seen.st_uid != ::geteuid() || (seen.st_mode & 077) == 0)
    return;
  const int fd =
      ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino)
    ::fchmod(fd, opened.st_mode & keep);
  ::close(fd);
}

QString SystemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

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

int OpenOwnFolder(const QString& folder, QString* why) {
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    *why = QStringLiteral("%1: %2").arg(folder, SystemError(errno));
    return -1;
  }
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = QStringLiteral("%1: %2").arg(
        folder, errno == ELOOP ? QStringLiteral("a link, not a folder of this user's own")
                               : SystemError(errno));
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    *why = QStringLiteral("%1: not a folder of this user's own").arg(folder);
    return -1;
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    ::close(fd);
    *why = QStringLiteral("%1: open to other users: %2").arg(folder, SystemError(errno));
    return -1;
  }
  return fd;
}

bool IsOwnFile(int fd, QString* why) {
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    *why = SystemError(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
    *why = QStringLiteral("not a file of this user's own");
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0600) != 0) {
    *why = QStringLiteral("open to other users: %1").arg(SystemError(errno));
    return false;
  }
  return true;
}
