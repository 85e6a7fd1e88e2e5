#include "firmware/device_types.h"

#include "lang/ulngstrings.h"

namespace {
// Labels of the rows follow one another in the catalogue from this message on.
constexpr int FirstRowLabelMessage = 34;
constexpr int UnknownSignatureMessage = 22;
constexpr int FileTooShortMessage = 21;
}  // namespace

// Each signature is the row's type code repeated to fill 10 bytes. The zero
// bytes of rows 6 and 8 belong to their codes and take part in the search.
const TDeviceTypeRow DeviceTypes[DeviceTypeCount] = {
    {{'Q', 'e', 'Q', 'e', 'Q', 'e', 'Q', 'e', 'Q', 'e'}, 2},
    {{'W', 'u', 'W', 'u', 'W', 'u', 'W', 'u', 'W', 'u'}, 2},
    {{'H', 'd', 'H', 'd', 'H', 'd', 'H', 'd', 'H', 'd'}, 2},
    {{'Z', 'i', 'Z', 'i', 'Z', 'i', 'Z', 'i', 'Z', 'i'}, 2},
    {{'V', 'Q', 'N', '1', 'V', 'Q', 'N', '1', 'V', 'Q'}, 4},
    {{'G', 'M', 'T', 'Z', 'G', 'M', 'T', 'Z', 'G', 'M'}, 4},
    {{'Q', 'e', '2', 0x00, 'Q', 'e', '2', 0x00, 'Q', 'e'}, 4},
    {{'Z', 'I', 'K', '2', 'Z', 'I', 'K', '2', 'Z', 'I'}, 4},
    {{'G', 'T', '2', 0x00, 'G', 'T', '2', 0x00, 'G', 'T'}, 4},
    {{'H', 'D', 'W', '3', 'H', 'D', 'W', '3', 'H', 'D'}, 4},
    {{'Z', 'I', 'K', '3', 'Z', 'I', 'K', '3', 'Z', 'I'}, 4},
    {{'N', 'W', 'Q', 'X', 'N', 'W', 'Q', 'X', 'N', 'W'}, 4},
    {{'W', 'u', '4', 'E', 'W', 'u', '4', 'E', 'W', 'u'}, 4},
    {{'M', 'P', 'L', '1', 'M', 'P', 'L', '1', 'M', 'P'}, 4},
    {{'V', 'Q', '7', '1', 'V', 'Q', '7', '1', 'V', 'Q'}, 4},
    {{'Q', 'e', '5', 'E', 'Q', 'e', '5', 'E', 'Q', 'e'}, 4},
    {{'W', 'u', '5', 'E', 'W', 'u', '5', 'E', 'W', 'u'}, 4},
};

QString DeviceTypeLabel(int deviceTypeIndex) {
  if (deviceTypeIndex >= 0 && deviceTypeIndex < DeviceTypeCount)
    return Msg(FirstRowLabelMessage + deviceTypeIndex);
  if (deviceTypeIndex == UnknownSignatureIndex) return Msg(UnknownSignatureMessage);
  if (deviceTypeIndex == FileTooShortIndex) return Msg(FileTooShortMessage);
  return QString();
}
