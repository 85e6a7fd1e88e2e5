#pragma once
// The firmware image state, one for the whole process, and its loading.

#include <QByteArray>
#include <QString>
#include <cstdint>

class IMessageSink;

struct TFirmwareImage {
  // The bytes are implicitly shared: a programming run keeps its own
  // reference, so a load during the run replaces this one without freeing the
  // bytes that the run is sending.
  QByteArray Bytes;
  bool Held = false;        // false: no image (Bytes is then empty)
  std::uint32_t Count = 0;  // size of the file last opened and measured

  void Release() {
    Bytes = QByteArray();
    Held = false;
  }
};

extern TFirmwareImage FirmwareImage;
extern std::uint8_t ExpectedTypeCode[4];
extern bool ShortTypeCode;

// Back to the state at program start (tests).
void ResetFirmwareState();

// What loading needs of the window: the path field and the device-type label.
class IFirmwareView {
 public:
  virtual ~IFirmwareView() = default;
  virtual QString PathText() const = 0;
  virtual void SetPathText(const QString& path) = 0;
  // Sets DeviceTypeIndex and the label text that DeviceTypeLabel gives for it.
  virtual void SetDeviceType(int deviceTypeIndex) = 0;
};

// Reads the file named by the path field whole and recognises its type.
// True exactly when a signature was found.
bool LoadFirmwareImage(IFirmwareView& view, IMessageSink& sink, bool reportUnknown);

// The row whose signature starts lowest in data[0 .. n-2] (the last byte never
// takes part), lowest row first at one position; -1 when none.
int FindSignature(const char* data, std::int64_t n);
