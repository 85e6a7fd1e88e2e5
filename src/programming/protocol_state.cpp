/*
 * Holds process-wide reply state, with one function that zeroes it.
 */
#include "programming/protocol_state.h"

#include <cstring>

bool RawReplyMode = false;
quint8 TypeReply[5] = {0, 0, 0, 0, 0};

void ResetProtocolState() {
  RawReplyMode = false;
  std::memset(TypeReply, 0, sizeof TypeReply);
}
