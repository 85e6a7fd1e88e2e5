// The fast signature search against the plain one on any bytes: the whole
// buffer at once, and piece by piece with piece sizes taken from the input.

#include <algorithm>

#include "firmware/firmware_image.h"
#include "firmware/reference_search.h"
#include "firmware/signature_search.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is fed to the piecewise scan.
  const int step = data[0] % 23 + 1;
  const QByteArray bytes = FuzzBytes(data + 1, size - 1);
  const TReferenceHit expected = ReferenceSearch(bytes);

  FUZZ_CHECK(FindSignature(bytes.constData(), bytes.size()) == expected.Row);

  // The scan sees the bytes that may take part: all but the last one.
  const std::int64_t searchEnd = std::max<std::int64_t>(bytes.size() - 1, 0);
  TSignatureScan scan;
  for (std::int64_t end = 0; end < searchEnd && !scan.Found();)
    scan.Advance(bytes.constData(), end = std::min<std::int64_t>(end + step, searchEnd));
  scan.Advance(bytes.constData(), searchEnd);
  FUZZ_CHECK(scan.Row() == expected.Row);
  FUZZ_CHECK(scan.Position() == expected.Position);
  return 0;
}
