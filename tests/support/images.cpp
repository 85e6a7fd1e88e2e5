/*
 * Builds test images in memory, by formula or from a seeded generator so that a run can be
 * repeated, and writes them to files.
 */
#include "support/images.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

QByteArray PatternImage(int size, int step, int first) {
  QByteArray image(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) image[i] = char(i * step + first);
  return image;
}

QByteArray RandomImage(int size, quint32 seed) {
  QByteArray image(size, Qt::Uninitialized);
  QRandomGenerator random(seed);
  for (char& b : image) b = char(random.bounded(256));
  return image;
}

QByteArray MakeImage(int size, const QByteArray& code, quint32 seed) {
  QByteArray image = RandomImage(size, seed);
  // `code` must not be empty, or this never ends. It is repeated and cut to 10 bytes: "AB12" gives
  // "AB12AB12AB". Below 74 bytes (64 + 10) the image stays purely random.
  QByteArray signature;
  while (signature.size() < 10) signature += code;
  if (size >= 74) image.replace(64, 10, signature.left(10));
  return image;
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
  EXPECT_EQ(file.write(bytes), bytes.size());
  return path;
}
