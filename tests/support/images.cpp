#include "support/images.h"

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
  QByteArray signature;
  while (signature.size() < 10) signature += code;
  if (size >= 74) image.replace(64, 10, signature.left(10));
  return image;
}
