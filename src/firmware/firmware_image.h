#pragma once
// The firmware image state, one for the whole process, and its loading.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

struct TFirmwareImage {
  // The bytes are implicitly shared: a programming run keeps its own
  // reference, so a load during the run replaces this one without freeing the
  // bytes that the run is sending.
  QByteArray Bytes;
  bool Held = false;         // false: no image (Bytes is then empty)
  std::uint32_t Count = 0;   // size of the file last opened and measured
  bool LoadStopped = false;  // the last load ended early for a stop
  // Hex of the SHA-256 of Bytes, made by the load that read them; null when
  // no load read them whole.
  QString Sha256;

  void Release() {
    Bytes = QByteArray();
    Sha256 = QString();
    Held = false;
  }
};

extern TFirmwareImage FirmwareImage;
extern std::uint8_t ExpectedTypeCode[4];
extern bool ShortTypeCode;

// Back to the state at program start (tests).
void ResetFirmwareState();

// Why a load recognised no device type.
enum class TFirmwareLoadFailure {
  None,              // a signature was found
  Unreadable,        // cannot be opened, or delivered fewer bytes than it measured
  TooShort,          // 10 bytes or fewer
  NoMemory,          // no memory for the bytes
  UnknownSignature,  // read whole, but holds no known signature
  Stopped,           // a stop was asked for during the read (no image is held)
};

// What one load found. The firmware image state is updated by the load; the
// caller decides what to show (FirmwareLoadNotice).
struct TFirmwareLoad {
  TFirmwareLoadFailure Failure = TFirmwareLoadFailure::Unreadable;
  std::optional<int> Row;  // the recognised row of DeviceTypes
  QByteArray Image;        // the bytes held after the load (FirmwareImage's); may be none
  QString Sha256;          // and their digest (FirmwareImage's)
  qint64 Size = -1;        // the file's size once measured; -1: not opened
  QString SystemReason;    // Unreadable: what the system said of the open or read
  bool Recognised() const { return Failure == TFirmwareLoadFailure::None; }
};

// Reads the file at path whole, recognises its type and updates the firmware
// image state.
TFirmwareLoad LoadFirmwareImage(const QString& path);

// What the user is told about a load: the error box, the path field and the
// device-type label. reportUnknown asks that a file without a known signature
// be reported with a box and its path dropped; otherwise it is silent.
struct TFirmwareLoadNotice {
  std::optional<int> ErrorMessage;     // catalogue number of the error box
  bool ClearPath = false;              // empty the path field
  std::optional<int> DeviceTypeIndex;  // the new DeviceTypeIndex; none: unchanged
};

TFirmwareLoadNotice FirmwareLoadNotice(const TFirmwareLoad& load, bool reportUnknown);

// What follows a file error's own text: the file's name and why it was
// refused, in the language in force ("/fw/a.bin: no such file"; only the
// reason for an empty path). Empty for a load that ended without an error.
QString FirmwareLoadReason(const QString& path, const TFirmwareLoad& load);

// The row whose signature starts lowest in data[0 .. n-2] (the last byte never
// takes part), lowest row first at one position; -1 when none.
int FindSignature(const char* data, std::int64_t n);
