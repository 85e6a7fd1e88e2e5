#pragma once
// What the device told one run and how the run reads the next reply. Each run
// has its own, created fresh at its start: nothing carries over from an
// earlier run.

#include <QtGlobal>

struct TProtocolState {
  // On: an exchange stores the 2 reply bytes in typeReply instead of reading
  // them as an acknowledgement.
  bool rawReplyMode = false;
  // The type code the device reported: 4 bytes, and a fifth that is always
  // zero so that the code reads as a terminated text.
  quint8 typeReply[5] = {0, 0, 0, 0, 0};
  // How many bytes of a 4-byte code came (the type test needs all 4).
  int typeCodeBytes = 0;
};
