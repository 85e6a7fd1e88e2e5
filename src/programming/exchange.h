#pragma once
// The exchange of one frame with its reply over TCP, the clearing of a fresh
// connection, and the reading of a reply that both transports share.

#include <QtGlobal>

#include "common/ui_ports.h"
#include "programming/protocol_state.h"

class TcpLink;

constexpr int ReplyWaitMs = 10000;     // for the reply to begin
constexpr int StreamTimeoutMs = 5000;  // each read and write on the stream
constexpr int DrainFirstWaitMs = 100;  // for anything waiting on a new connection
constexpr int DrainNextWaitMs = 10;    // for each further byte while draining
constexpr int DrainLimitMs = 1000;     // for the whole clearing
constexpr int TypeCodeWaitMs = 1000;   // for the 4 code bytes after a 01 00 type reply

// What one exchange came to. The values are the ones the device protocol
// has always used for them.
enum class TExchangeResult : int {
  // The frame was not written whole (logged); in acknowledge mode also no
  // reply, or a reply that is not known (logged).
  Failed = -1,
  // Acknowledge mode: the device reported an error (CC CC, FE FE, 65 65,
  // logged). Either mode: the link raised an error (logged).
  Refused = 0,
  Acknowledged = 1,     // AA AA
  NoTypeReply = 2,      // raw mode: nothing came (nothing logged)
  TypeReplyStored = 3,  // raw mode: the 2 reply bytes are in typeReply
};

// The 2-byte reply as both exchanges read it. Raw mode: the bytes go into the
// first 2 bytes of typeReply (TypeReplyStored). Otherwise: Acknowledged for
// AA AA; Refused for CC CC, FE FE, 65 65; Failed for anything else, each with
// its log line.
TExchangeResult InterpretReply(IRunLog& log, TProtocolState& state, const quint8 reply[2]);

// Writes the frame in one write and reads one reply of up to 2 bytes. Never
// throws, except TRunStopped when a stop request cut it short.
TExchangeResult SendCommandOverLan(IRunLog& log, TProtocolState& state, const quint8* frame,
                                   int count, TcpLink& stream, int replyWaitMs = ReplyWaitMs);

// Drops whatever bytes the device sent on a new connection before it was
// asked anything, for at most limitMs in all: a device that keeps talking
// must not hold the run. May throw.
void DrainIncoming(TcpLink& stream, int firstWaitMs = DrainFirstWaitMs,
                   int nextWaitMs = DrainNextWaitMs, int streamTimeoutMs = StreamTimeoutMs,
                   int limitMs = DrainLimitMs);

// Reads the 4 code bytes that follow a 01 00 type reply into typeReply, with
// one second read when the first brought fewer. Returns 0, or the run error
// code 5 (nothing came), 31 (nothing more came) or 40 (still short), each
// after its log lines. May throw.
int ReadFourByteTypeCodeOverLan(IRunLog& log, TProtocolState& state, TcpLink& stream,
                                int waitMs = TypeCodeWaitMs);
