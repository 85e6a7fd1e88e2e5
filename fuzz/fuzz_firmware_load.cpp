// LoadFirmwareImage on any file content, read in pieces of a size the input
// chooses: the outcome must be the one the plain search gives, and the image
// held must be the file's bytes.

#include "common/ui_ports.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_load.h"
#include "firmware/reference_search.h"
#include "fuzz_support.h"

namespace {

class TView : public IFirmwareView {
 public:
  QString Path;
  int Index = NoFileCheckedIndex;
  QString PathText() const override { return Path; }
  void SetPathText(const QString& path) override { Path = path; }
  void SetDeviceType(int index) override { Index = index; }
};

class TSink : public IMessageSink {
 public:
  int Boxes = 0;
  int ShowWarning(const QString&) override { return ++Boxes; }
  int ShowError(const QString&) override { return ++Boxes; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: whether an unknown file is reported, and the piece size.
  const bool reportUnknown = data[0] & 1;
  TFirmwareLoadOptions options;
  options.ChunkSize = data[0] >> 1 ? data[0] >> 1 : options.ChunkSize;
  const QByteArray content = FuzzBytes(data + 1, size - 1);

  ResetFirmwareState();
  TView view;
  view.Path = WriteFuzzFile(QStringLiteral("image.bin"), content);
  TSink sink;
  const bool found = LoadFirmwareImage(view, sink, reportUnknown, options);

  FUZZ_CHECK(FirmwareImage.Count == std::uint32_t(content.size()));
  if (content.size() <= SignatureLength) {
    FUZZ_CHECK(!found && view.Index == FileTooShortIndex && !FirmwareImage.Held);
    FUZZ_CHECK(sink.Boxes == 1 && view.Path.isEmpty());
    return 0;
  }
  const TReferenceHit expected = ReferenceSearch(content);
  FUZZ_CHECK(found == (expected.Row >= 0));
  FUZZ_CHECK(view.Index == (found ? expected.Row : UnknownSignatureIndex));
  FUZZ_CHECK(FirmwareImage.Held && FirmwareImage.Bytes == content);
  FUZZ_CHECK(sink.Boxes == (!found && reportUnknown ? 1 : 0));
  FUZZ_CHECK(view.Path.isEmpty() == (!found && reportUnknown));
  if (found) {
    const TDeviceTypeRow& row = DeviceTypes[expected.Row];
    FUZZ_CHECK(ShortTypeCode == (row.CodeBytes == 2));
    FUZZ_CHECK(std::equal(row.Signature, row.Signature + row.CodeBytes, ExpectedTypeCode));
  }
  return 0;
}
