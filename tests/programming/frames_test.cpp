/*
 * Compares frames and checksums with worked bytes, so that a change of byte order, shift or check
 * byte shows as a differing frame. The block checksum is pinned by itself first, and the block
 * frame test then uses it to form its expected trailer. Each builder writes into the caller's
 * buffer and returns the frame's length, which is asserted before the bytes are compared.
 */
#include "programming/frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<quint8>;

Bytes BigEndian(quint32 v) { return {quint8(v >> 24), quint8(v >> 16), quint8(v >> 8), quint8(v)}; }

// Byte i is shifted left by i mod 25 and XORed in: for abc, 61 ^ C4 ^ 18C = 129 (hex). For 4096
// ones, 163 full rounds of 25 leave bits 0 to 24 set, and the 21 bytes left over clear bits 0 to
// 20, which gives 01E00000.
TEST(BlockChecksumTest, WorkedNumbers) {
  const Bytes abc = {'a', 'b', 'c'};
  const Bytes ones(4096, 0x01);
  const Bytes zeros(5000, 0x00);
  struct Case {
    const char* name;
    const Bytes& bytes;
    Bytes expected;
  } cases[] = {
      {"abc", abc, {0x00, 0x00, 0x01, 0x29}},
      {"4096 x 01", ones, {0x01, 0xE0, 0x00, 0x00}},
      {"all zero", zeros, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BigEndian(BlockChecksum(c.bytes.data(), int(c.bytes.size()))), c.expected);
  }
}

TEST(BlockChecksumTest, ShiftRestartsEvery25Bytes) {
  // Byte 25 is not shifted again, so FF at 0 and at 25 cancel out; at 24 the
  // top byte is used whole.
  Bytes bytes(26, 0);
  bytes[0] = 0xFF;
  bytes[25] = 0xFF;
  EXPECT_EQ(BlockChecksum(bytes.data(), 26), 0u);
  bytes[24] = 0xFF;
  EXPECT_EQ(BlockChecksum(bytes.data(), 26), 0xFF000000u);
}

// The size goes out highest byte first, followed by the XOR of its four bytes. The last case tells
// XOR from a sum: 01 ^ 02 ^ 03 ^ 04 is 04, while the sum would be 0A.
TEST(FramesTest, SizeFrames) {
  struct Case {
    quint32 size;
    Bytes expected;
  } cases[] = {
      {10000, {0x00, 0x00, 0x27, 0x10, 0x37}},
      {4096, {0x00, 0x00, 0x10, 0x00, 0x10}},
      {0x01020304, {0x01, 0x02, 0x03, 0x04, 0x04}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    quint8 buffer[CommandBufferSize];
    ASSERT_EQ(BuildSizeFrame(buffer, c.size), 5);
    EXPECT_EQ(Bytes(buffer, buffer + 5), c.expected);
  }
}

TEST(FramesTest, BlockHeaders) {
  struct Case {
    int length;
    Bytes expected;
  } cases[] = {
      {4096, {0x10, 0x00, 0x10}},
      {1808, {0x07, 0x10, 0x17}},
      {1, {0x00, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    quint8 buffer[CommandBufferSize];
    ASSERT_EQ(BuildBlockHeader(buffer, c.length), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), c.expected);
  }
}

TEST(FramesTest, BlockFrameCopiesAndAppendsItsChecksum) {
  Bytes block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = quint8(i * 7 + 3);
  // The EE filling makes a byte that the builder leaves unwritten differ from the expected frame.
  std::vector<quint8> buffer(CommandBufferSize, 0xEE);
  ASSERT_EQ(BuildBlockFrame(buffer.data(), block.data(), 4096), 4100);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4096), block);
  EXPECT_EQ(Bytes(buffer.begin() + 4096, buffer.begin() + 4100),
            BigEndian(BlockChecksum(block.data(), 4096)));
}

TEST(FramesTest, LastByteBlockRepeatsTheByteInItsChecksum) {
  const quint8 b = 0x5A;
  quint8 buffer[CommandBufferSize];
  ASSERT_EQ(BuildBlockFrame(buffer, &b, 1), 5);
  EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{b, 0, 0, 0, b}));
}

// The arrays are compared to their very end, so a terminating zero in one of them would fail here.
TEST(FramesTest, CommandWords) {
  EXPECT_EQ(Bytes(std::begin(TypeQueryFrame), std::end(TypeQueryFrame)),
            (Bytes{0x43, 0x68, 0x41, 0x6E, 0x47, 0x65}));
  EXPECT_EQ(Bytes(std::begin(BootSwitchFrame), std::end(BootSwitchFrame)),
            (Bytes{0x53, 0x74, 0x41, 0x72, 0x54}));
  EXPECT_EQ(Bytes(std::begin(GreetingFrame), std::end(GreetingFrame)),
            (Bytes{0x42, 0x6F, 0x4F, 0x74}));
}

}  // namespace
