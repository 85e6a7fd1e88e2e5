#pragma once
// What the device last told us and how the next reply is to be read. One
// instance each for the whole process: a run leaves them as they are, and the
// next run starts from there.

#include <QtGlobal>

// On: an exchange stores the 2 reply bytes in TypeReply instead of reading
// them as an acknowledgement.
extern bool RawReplyMode;

// The type code the device reported last: 4 bytes, and a fifth that is always
// zero so that the code reads as a terminated text.
extern quint8 TypeReply[5];

// Back to the state at program start (tests).
void ResetProtocolState();
