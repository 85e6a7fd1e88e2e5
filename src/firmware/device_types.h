#pragma once
// The table of device types: 17 rows, each a 10-byte signature that a
// firmware image carries somewhere inside, and the type code the device
// reports (the first 2 bytes for rows 0 to 3, the first 4 for the others).

#include <QString>
#include <cstdint>

constexpr int DeviceTypeCount = 17;
constexpr int SignatureLength = 10;

// DeviceTypeIndex values beyond the rows.
constexpr int NoFileCheckedIndex = -1;
constexpr int UnknownSignatureIndex = 10000;
constexpr int FileTooShortIndex = 10001;

struct TDeviceTypeRow {
  std::uint8_t Signature[SignatureLength];
  int CodeBytes;  // 2 or 4
};

extern const TDeviceTypeRow DeviceTypes[DeviceTypeCount];

// The text the device-type label shows for a DeviceTypeIndex value, taken
// from the message catalogue as it reads now.
QString DeviceTypeLabel(int deviceTypeIndex);
