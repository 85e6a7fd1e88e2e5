#pragma once
// The small values a run is described by and reports with, shared by the
// programming procedure and the run engine.

#include <QtGlobal>
#include <array>

// The device type the image is built for, as the type test compares it.
struct TExpectedType {
  std::array<quint8, 4> code{};  // a 2-byte code fills the first 2 bytes
  bool shortForm = false;        // a 2-byte code (ShortTypeCode)
};

// Where a run stands, and where it ended. The order is the order of a run.
enum class TRunStage {
  EchoRequest,       // LAN: the one echo request before the run
  Connecting,        // LAN: opening the TCP connection; COM: opening the port
  TypeQuery,         // "ChAnGe" and its reply
  TypeTest,          // reading and comparing the type code
  BootSwitch,        // "StArT"
  Reconnecting,      // closed, waiting, opened again, waiting
  Greeting,          // "BoOt"
  SizeAnnouncement,  // the 5-byte size frame
  Blocks,            // the blocks, the last shorter one included
  Done,              // the run has ended (whatever the outcome)
};
constexpr int RunStageCount = int(TRunStage::Done) + 1;

struct TRunProgress {
  TRunStage stage = TRunStage::EchoRequest;
  qint64 bytesSent = 0;   // image bytes in blocks the device acknowledged
  qint64 totalBytes = 0;  // the image size
  int blocksSent = 0;     // blocks acknowledged, the last shorter one included
  int blockCount = 0;     // blocks of the image, the last shorter one included
};
