// LoadFirmwareImage on any file content, read in pieces of a size the input
// chooses: the outcome must be the one the plain search gives, and the image
// held must be the file's bytes.

#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_load.h"
#include "firmware/reference_search.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: whether an unknown file is reported, and the piece size.
  const bool reportUnknown = data[0] & 1;
  TFirmwareLoadOptions options;
  options.ChunkSize = data[0] >> 1 ? data[0] >> 1 : options.ChunkSize;
  const QByteArray content = FuzzBytes(data + 1, size - 1);

  ResetFirmwareState();
  const QString path = WriteFuzzFile(QStringLiteral("image.bin"), content);
  const TFirmwareLoad load = LoadFirmwareImage(path, options);
  const TFirmwareLoadNotice notice = FirmwareLoadNotice(load, reportUnknown);
  const bool found = load.Recognised();
  const int index = notice.DeviceTypeIndex.value_or(NoFileCheckedIndex);

  FUZZ_CHECK(FirmwareImage.Count == std::uint32_t(content.size()));
  if (content.size() <= SignatureLength) {
    FUZZ_CHECK(!found && index == FileTooShortIndex && !FirmwareImage.Held);
    FUZZ_CHECK(notice.ErrorMessage.has_value() && notice.ClearPath);
    return 0;
  }
  const TReferenceHit expected = ReferenceSearch(content);
  FUZZ_CHECK(found == (expected.Row >= 0));
  FUZZ_CHECK(index == (found ? expected.Row : UnknownSignatureIndex));
  FUZZ_CHECK(FirmwareImage.Held && FirmwareImage.Bytes == content && load.Image == content);
  FUZZ_CHECK(notice.ErrorMessage.has_value() == (!found && reportUnknown));
  FUZZ_CHECK(notice.ClearPath == (!found && reportUnknown));
  if (found) {
    const TDeviceTypeRow& row = DeviceTypes[expected.Row];
    FUZZ_CHECK(ShortTypeCode == (row.CodeBytes == 2));
    FUZZ_CHECK(std::equal(row.Signature, row.Signature + row.CodeBytes, ExpectedTypeCode));
  }
  return 0;
}
