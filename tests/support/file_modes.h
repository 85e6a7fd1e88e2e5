#pragma once
// File modes for the tests of the settings and the journal: a file's mode,
// and the umask a test runs under.

#include <sys/stat.h>

#include <QFile>
#include <QString>

inline mode_t ModeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the process's umask for the scope of the object.
struct TUmask {
  mode_t saved;
  explicit TUmask(mode_t mask) : saved(::umask(mask)) {}
  ~TUmask() { ::umask(saved); }
};
