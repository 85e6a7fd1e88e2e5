#pragma once
// How vardel-cli shows what a scan found: a table line a device, a total
// line, and the JSON Lines events "device", "skipped", "chosen", "warning" and
// "summary".

#include <QString>
#include <QStringList>
#include <cstdio>
#include <vector>

#include "common/json_line.h"
#include "discovery/scan.h"

// Why a found device is not programmed by `program --scan`.
enum class TSkipReason { OtherType, Silent, UnknownCode };

struct TSkippedDevice {
  TFoundDevice device;
  TSkipReason reason;
  QString Text() const;      // in the catalogue's language
  const char* Word() const;  // "other-type", "silent", "unknown-code"
};

// One line a device: address, port, echo, type code and label, in columns.
QStringList ScanTableLines(const std::vector<TFoundDevice>& found);
// "254 of 254 addresses scanned, 3 found, 1.2 s"
QString ScanTotalLine(const TScanResult& result, int total);

// One JSON object a line on `out`, flushed at once.
class TScanJson {
 public:
  explicit TScanJson(std::FILE* out) : out_(out) {}
  void Device(const TFoundDevice& device);
  void Skipped(const TSkippedDevice& skipped);
  void Chosen(const TFoundDevice& device);
  void Warning(const QString& text);
  void ScanSummary(const TScanResult& result);
  // {"event":<event>, and the fields the caller adds.
  static TJsonLine Event(const char* event);
  void Emit(const TJsonLine& line);

 private:
  std::FILE* out_;
};
