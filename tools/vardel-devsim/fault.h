#pragma once
// The faults the simulator can play at one chosen frame, so that every way a
// device can let the loader down is reproducible on the bench.

#include <QByteArray>
#include <QString>

// Where a received frame stands in the session.
struct TFramePoint {
  int Number = 0;     // 1 = the first frame of the whole session
  QString Name;       // typequery, start, boot, size, header, block
  int Index = -1;     // block index (from 0) for header and block
  bool Last = false;  // header or block of the image's last block
};

enum class FaultKind {
  None,
  Crc,              // CC CC
  Range,            // FE FE
  Flash,            // 65 65
  Single,           // a lone AA
  Unknown,          // 11 22
  Silent,           // no reply at all
  Late,             // the right reply, after DelayMs
  Drop,             // the line goes dead instead of a reply
  CodeSplit,        // 01 00 c0 c1, pause, c2 c3
  CodeShort,        // 01 00 c0, pause, c1, and nothing more
  CodeLate,         // 01 00, pause, c0 c1 c2 c3
  RefuseReconnect,  // after the boot switch nobody answers the next connection
  Preload,          // bytes already waiting on a new connection
  Chatter,          // bytes without end instead of a reply, until the peer leaves
  OtherType,        // the type query answered with another device's code
};

struct TFault {
  FaultKind Kind = FaultKind::None;
  int DelayMs = 0;
  QByteArray Preload;
  QByteArray OtherTypeCode;

  // Where it strikes: a frame number, or a frame name with an optional index.
  int AtNumber = 0;
  QString AtName;
  int AtIndex = -1;  // -1: no index given
  bool AtLast = false;

  bool Fired = false;

  bool Matches(const TFramePoint& point) const;
  bool IsTypeReplyFault() const;
  // Preload goes to the connection that follows the boot switch instead of the first one.
  bool PreloadsAfterBootSwitch() const { return AtName == "boot"; }
};

// Fills `fault` from the texts of --fault (KIND or KIND:ARG) and --at.
// Returns an error text, empty when both were understood.
QString ParseFault(const QString& kindText, const QString& atText, TFault& fault);
