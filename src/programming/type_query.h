#pragma once
// The type query on its own, asked exactly as a run asks it first (the new
// connection cleared, "ChAnGe" in raw reply mode, the 4 code bytes after a
// 01 00 reply, with the run's reads and waits), and the type test a run makes
// of the code. Finding devices asks with it and stops there: no boot switch,
// so the device stays in its application.

#include <QString>
#include <QtGlobal>

#include "programming/lan_sequence.h"
#include "programming/run_types.h"

class TcpLink;

struct TTypeAnswer {
  bool answered = false;      // a reply came to the type query
  bool fourByteForm = false;  // the reply was 01 00: a 4-byte code follows
  quint8 code[4] = {0, 0, 0, 0};
  // Bytes of the code that came: 2 in the 2-byte form, 0 to 4 in the other.
  int codeBytes = 0;

  // The form the code came in: 2 or 4; 0 without an answer.
  int Form() const { return answered ? (fourByteForm ? 4 : 2) : 0; }
  // The whole code came.
  bool Complete() const { return answered && codeBytes == Form(); }
};

// Asks on an open connection and reads the answer; sends the type query and
// nothing else. An error of the connection counts as no answer (or as the
// part of the code that came before it). Throws TRunStopped when the link's
// stop signal cut a wait short.
TTypeAnswer AskDeviceType(TcpLink& link, const TLanTimings& timings = {});

// Whether a run's type test accepts this code for the image's type: a 4-byte
// code only a 4-byte type, all 4 bytes equal and all of them come; a 2-byte
// code only a 2-byte type, its 2 bytes equal.
bool TypeCodeAccepted(const TExpectedType& expected, bool fourByteForm, const quint8* code,
                      int codeBytes);

// The code as text: the bytes up to the first zero as 8-bit characters, as
// the run's "invalid device type" line shows them; hex bytes in angle
// brackets when one of them is not a printable character, or when a byte
// other than zero follows a zero byte.
QString TypeCodeText(const quint8* code, int codeBytes);

// The row of the device-type table that reports this code; -1 for none.
int DeviceTypeRowOf(bool fourByteForm, const quint8* code, int codeBytes);
