#include "firmware/signature_search.h"

#include <cstring>
#include <memory>

#include "firmware/device_types.h"
#include "firmware/firmware_image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every signature is its type code repeated, so it repeats itself after four
// bytes, and none begins with two equal bytes. A window that fails either test
// cannot hold a signature; on real images (code, data, long runs of padding)
// almost every window fails, and the test needs no table and compares 16
// windows at once. Only the rare survivors are looked up by their first two
// bytes and compared whole, lowest row first.

namespace {

constexpr int PrefixCount = 1 << 16;

unsigned PrefixOf(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

struct TPrefixTable {
  std::uint32_t Rows[PrefixCount] = {};  // bit r set: row r begins with this pair

  TPrefixTable() {
    for (int row = 0; row < DeviceTypeCount; ++row)
      Rows[PrefixOf(DeviceTypes[row].Signature)] |= 1u << row;
  }
};

const TPrefixTable& Prefixes() {
  static const std::unique_ptr<const TPrefixTable> table(new TPrefixTable);
  return *table;
}

bool MayStartHere(const std::uint8_t* p) { return p[0] == p[4] && p[1] == p[5] && p[0] != p[1]; }

// The lowest row whose whole signature starts at window; -1 when none.
int RowAt(const std::uint8_t* window) {
  std::uint32_t candidates = Prefixes().Rows[PrefixOf(window)];
  while (candidates) {
    const int row = __builtin_ctz(candidates);
    if (std::memcmp(window, DeviceTypes[row].Signature, SignatureLength) == 0) return row;
    candidates &= candidates - 1;
  }
  return -1;
}

#if defined(__SSE2__)
constexpr int Lanes = 16;

// Bit k set: the window starting at p + k passes MayStartHere. Reads p[0 .. 20].
unsigned MayStartMask(const std::uint8_t* p) {
  const auto load = [p](int at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  const __m128i a0 = load(0), a1 = load(1), a4 = load(4), a5 = load(5);
  const __m128i repeats = _mm_and_si128(_mm_cmpeq_epi8(a0, a4), _mm_cmpeq_epi8(a1, a5));
  return unsigned(_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(a0, a1), repeats)));
}
#endif

}  // namespace

bool TSignatureScan::Advance(const char* data, std::int64_t end) {
  if (Found()) return true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  const std::int64_t lastStart = end - SignatureLength;
  std::int64_t i = next_;
  const auto found = [this](std::int64_t at, int row) {
    row_ = row;
    position_ = at;
    return true;
  };
#if defined(__SSE2__)
  // Whole groups of window starts; each group reads no further than its last
  // window does.
  for (; i + Lanes - 1 <= lastStart; i += Lanes) {
    for (unsigned mask = MayStartMask(bytes + i); mask; mask &= mask - 1) {
      const std::int64_t at = i + __builtin_ctz(mask);
      const int row = RowAt(bytes + at);
      if (row >= 0) return found(at, row);
    }
  }
#endif
  for (; i <= lastStart; ++i) {
    if (!MayStartHere(bytes + i)) continue;
    const int row = RowAt(bytes + i);
    if (row >= 0) return found(i, row);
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
