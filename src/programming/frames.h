#pragma once
// The frames the loader sends. Every frame is built at the start of the run's
// one command buffer; each builder returns the frame's length.

#include <QtGlobal>

constexpr int BlockSize = 4096;
// The largest frame is a full block and its checksum; the rest is slack.
constexpr int CommandBufferSize = 4110;

constexpr quint8 TypeQueryFrame[6] = {'C', 'h', 'A', 'n', 'G', 'e'};
constexpr quint8 BootSwitchFrame[5] = {'S', 't', 'A', 'r', 'T'};
constexpr quint8 GreetingFrame[4] = {'B', 'o', 'O', 't'};

// XOR of each byte shifted left by (its index mod 25) bits.
quint32 BlockChecksum(const quint8* bytes, int count);

// The image size, big-endian, then the XOR of its 4 bytes (5 bytes).
int BuildSizeFrame(quint8* buffer, quint32 imageSize);

// The block length as 16 bits, big-endian, then the XOR of both bytes (3 bytes).
int BuildBlockHeader(quint8* buffer, int blockLength);

// The block's bytes followed by their checksum, big-endian. The copy and the
// checksum are made in one pass over the block (count + 4 bytes).
int BuildBlockFrame(quint8* buffer, const quint8* block, int count);
