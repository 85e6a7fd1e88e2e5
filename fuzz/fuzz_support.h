#pragma once
// What the fuzz targets share: a check that ends the run with a finding, and
// a scratch folder for the targets that need a file on disk.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken expectation is a finding like a crash: libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

inline QByteArray FuzzBytes(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// One folder for the whole run, in memory where the system offers it.
inline const QTemporaryDir& FuzzFolder() {
  static const QTemporaryDir folder(QFile::exists(QStringLiteral("/dev/shm"))
                                        ? QStringLiteral("/dev/shm/vardel-fuzz-XXXXXX")
                                        : QString());
  return folder;
}

inline QString WriteFuzzFile(const QString& name, const QByteArray& bytes) {
  const QString path = FuzzFolder().filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    std::abort();
  return path;
}
