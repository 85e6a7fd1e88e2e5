#pragma once
// The exchange of one frame with its reply over TCP, the clearing of a fresh
// connection, and the reading of a reply that both transports share.

#include <QtGlobal>

#include "common/ui_ports.h"

class TcpLink;

constexpr int ReplyWaitMs = 10000;     // for the reply to begin
constexpr int StreamTimeoutMs = 5000;  // each read and write on the stream
constexpr int DrainFirstWaitMs = 100;  // for anything waiting on a new connection
constexpr int DrainNextWaitMs = 10;    // for each further byte while draining
constexpr int TypeCodeWaitMs = 1000;   // for the 4 code bytes after a 01 00 type reply
constexpr int ReplyGapMs = 100;        // at most between two bytes of one reply

// The 2-byte reply as both exchanges read it. Raw mode: the bytes go into the
// first 2 bytes of TypeReply and the result is 3. Otherwise: 1 for AA AA; 0
// for CC CC, FE FE, 65 65; -1 for anything else, each with its log line.
int InterpretReply(IRunLog& log, const quint8 reply[2]);

// Writes the frame in one write and reads one reply of up to 2 bytes, its
// second byte taken when it comes within replyGapMs of the first. Results:
// 1 acknowledged, 0 device error or transport error (logged), -1 not written
// whole or no or unknown reply, 2 no reply in raw mode, 3 reply stored in raw
// mode. Never throws.
int SendCommandOverLan(IRunLog& log, const quint8* frame, int count, TcpLink& stream,
                       int replyWaitMs = ReplyWaitMs, int replyGapMs = ReplyGapMs);

// Drops whatever bytes the device sent on a new connection before it was
// asked anything. May throw.
void DrainIncoming(TcpLink& stream, int firstWaitMs = DrainFirstWaitMs,
                   int nextWaitMs = DrainNextWaitMs, int streamTimeoutMs = StreamTimeoutMs);

// Reads the 4 code bytes that follow a 01 00 type reply into TypeReply, with
// one second read when the first brought fewer; each read goes on while the
// next byte comes within gapMs of the one before. Returns 0, or the run error
// code 5 (nothing came), 31 (nothing more came) or 40 (still short), each
// after its log lines. May throw.
int ReadFourByteTypeCodeOverLan(IRunLog& log, TcpLink& stream, int waitMs = TypeCodeWaitMs,
                                int gapMs = ReplyGapMs);
