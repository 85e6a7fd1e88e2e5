#pragma once
// A key store in a fresh temporary configuration folder.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "settings/key_store.h"

class StoreFolder : public ::testing::Test {
 protected:
  StoreFolder() = default;
  explicit StoreFolder(const QString& folderTemplate) : dir_(folderTemplate) {}

  QString FilePath() const { return dir_.filePath(QStringLiteral("Telmar/Vardel/registry.json")); }

  // A new store object on the same file, as another running program would
  // hold.
  std::unique_ptr<IKeyStore> NewStore() const { return CreateFileKeyStore(FilePath()); }

  QByteArray FileBytes() const {
    QFile file(FilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  void PutFile(const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(FilePath()).absolutePath());
    QFile file(FilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

  QTemporaryDir dir_;
};
