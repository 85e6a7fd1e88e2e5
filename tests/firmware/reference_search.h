#pragma once
// The signature search written the slow, obvious way: every start position,
// every row, byte by byte. The fast search must agree with it everywhere.

#include <QByteArray>
#include <cstring>

#include "firmware/device_types.h"

struct TReferenceHit {
  int Row = -1;
  qsizetype Position = -1;
};

inline TReferenceHit ReferenceSearch(const QByteArray& data) {
  // Windows start at 0 .. n-11: the last byte never takes part.
  for (qsizetype i = 0; i + SignatureLength < data.size(); ++i)
    for (int row = 0; row < DeviceTypeCount; ++row)
      if (std::memcmp(data.constData() + i, DeviceTypes[row].Signature, SignatureLength) == 0)
        return {row, i};
  return {};
}

inline QByteArray SignatureOf(int row) {
  return QByteArray(reinterpret_cast<const char*>(DeviceTypes[row].Signature), SignatureLength);
}
