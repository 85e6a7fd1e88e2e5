#include "firmware/signature_search.h"

#include <cstring>
#include <memory>

#include "firmware/device_types.h"
#include "firmware/firmware_image.h"

// The search looks at the last two bytes of a 10-byte window. A pair that
// occurs in no signature lets the window jump 9 bytes at once; a pair that
// ends a signature somewhere before its last byte tells how far the nearest
// possible match can be; only a pair that ends some signature makes the rows
// ending in it worth comparing. Random data thus costs about one table look-up
// per 9 bytes, whatever the number of rows.

namespace {

constexpr int BlockLength = 2;
constexpr int LongestShift = SignatureLength - BlockLength + 1;
constexpr int BlockCount = 1 << 16;

unsigned BlockAt(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

struct TSuffixRows {
  unsigned Block;
  std::uint32_t Rows;  // bit r set: row r ends in Block
};

struct TShiftTable {
  std::uint8_t Shift[BlockCount];
  TSuffixRows Suffixes[DeviceTypeCount];
  int SuffixCount = 0;

  TShiftTable() {
    std::memset(Shift, LongestShift, sizeof Shift);
    for (int row = 0; row < DeviceTypeCount; ++row) {
      const std::uint8_t* sig = DeviceTypes[row].Signature;
      for (int end = BlockLength - 1; end < SignatureLength; ++end) {
        const unsigned block = BlockAt(sig + end - 1);
        const int shift = SignatureLength - 1 - end;
        if (shift < Shift[block]) Shift[block] = std::uint8_t(shift);
      }
      AddSuffix(BlockAt(sig + SignatureLength - BlockLength), row);
    }
  }

  void AddSuffix(unsigned block, int row) {
    for (int k = 0; k < SuffixCount; ++k) {
      if (Suffixes[k].Block == block) {
        Suffixes[k].Rows |= 1u << row;
        return;
      }
    }
    Suffixes[SuffixCount++] = {block, 1u << row};
  }

  std::uint32_t RowsEndingIn(unsigned block) const {
    for (int k = 0; k < SuffixCount; ++k)
      if (Suffixes[k].Block == block) return Suffixes[k].Rows;
    return 0;
  }
};

const TShiftTable& ShiftTable() {
  static const std::unique_ptr<const TShiftTable> table(new TShiftTable);
  return *table;
}

// The lowest row among the candidates whose whole signature starts at window.
int MatchingRow(std::uint32_t candidates, const std::uint8_t* window) {
  while (candidates) {
    const int row = __builtin_ctz(candidates);
    if (std::memcmp(window, DeviceTypes[row].Signature, SignatureLength) == 0) return row;
    candidates &= candidates - 1;
  }
  return -1;
}

}  // namespace

bool TSignatureScan::Advance(const char* data, std::int64_t end) {
  if (Found()) return true;
  const TShiftTable& table = ShiftTable();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  const std::int64_t lastStart = end - SignatureLength;
  std::int64_t i = next_;
  while (i <= lastStart) {
    const unsigned block = BlockAt(bytes + i + SignatureLength - BlockLength);
    const unsigned shift = table.Shift[block];
    if (shift != 0) {
      i += shift;
      continue;
    }
    const int row = MatchingRow(table.RowsEndingIn(block), bytes + i);
    if (row >= 0) {
      row_ = row;
      position_ = i;
      return true;
    }
    ++i;
  }
  next_ = i;
  return false;
}

int FindSignature(const char* data, std::int64_t n) {
  // The last byte never takes part: a signature has to end before it.
  if (data == nullptr || n <= SignatureLength) return -1;
  TSignatureScan scan;
  scan.Advance(data, n - 1);
  return scan.Row();
}
