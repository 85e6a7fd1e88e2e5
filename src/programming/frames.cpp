/*
 * Builds the size, header and block frames into a buffer the caller owns, most significant byte
 * first, and computes the block checksum.
 */
#include "programming/frames.h"

namespace {

void PutBigEndian32(quint8* at, quint32 value) {
  at[0] = quint8(value >> 24);
  at[1] = quint8(value >> 16);
  at[2] = quint8(value >> 8);
  at[3] = quint8(value);
}

}  // namespace

quint32 BlockChecksum(const quint8* bytes, int count) {
  quint32 sum = 0;
  // The shift runs from 0 to 24, so a byte never leaves the 32 bits. Bytes 01 02 give 1 ^ 4 = 5.
  for (int j = 0; j < count; ++j) sum ^= quint32(bytes[j]) << (j % 25);
  return sum;
}

int BuildSizeFrame(quint8* buffer, quint32 imageSize) {
  PutBigEndian32(buffer, imageSize);
  buffer[4] = buffer[0] ^ buffer[1] ^ buffer[2] ^ buffer[3];
  return 5;
}

// A full block of 4096 bytes gives 10 00 10.
int BuildBlockHeader(quint8* buffer, int blockLength) {
  buffer[0] = quint8(blockLength >> 8);
  buffer[1] = quint8(blockLength);
  buffer[2] = buffer[0] ^ buffer[1];
  return 3;
}

int BuildBlockFrame(quint8* buffer, const quint8* block, int count) {
  quint32 sum = 0;
  for (int j = 0; j < count; ++j) {
    const quint8 b = block[j];
    buffer[j] = b;
    sum ^= quint32(b) << (j % 25);
  }
  PutBigEndian32(buffer + count, sum);
  return count + 4;
}
