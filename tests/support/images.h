#pragma once
// Firmware images for the tests and the benchmarks: bytes of a known shape,
// and files the loader recognises by the signature at offset 64.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// `size` bytes, byte i being i * step + first (mod 256): a stream whose
// every block differs from its neighbours, so a block sent twice or left out
// shows in the bytes the device received.
QByteArray PatternImage(int size, int step = 13, int first = 1);

// `size` random bytes, the same for the same seed; by default the size is
// the seed.
QByteArray RandomImage(int size, quint32 seed);
inline QByteArray RandomImage(int size) { return RandomImage(size, quint32(size)); }

// A firmware image of `size` bytes, random apart from the signature of
// `code` at offset 64.
QByteArray MakeImage(int size, const QByteArray& code, quint32 seed = 7);

// Writes bytes to a file in `dir` (the test fails if it cannot) and returns
// its path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);
