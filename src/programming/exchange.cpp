#include "programming/exchange.h"

#include <QString>
#include <exception>

#include "lang/ulngstrings.h"
#include "programming/procedure.h"
#include "programming/protocol_state.h"
#include "programming/tcp_link.h"

namespace {

bool IsPair(const quint8 reply[2], quint8 value) { return reply[0] == value && reply[1] == value; }

int InterpretAcknowledgement(IRunLog& log, const quint8 reply[2]) {
  if (IsPair(reply, 0xAA)) return 1;
  if (IsPair(reply, 0xCC)) {
    log.AddInfoLine(Msg(16));
    return 0;
  }
  if (IsPair(reply, 0xFE)) {
    log.AddInfoLine(Msg(24));
    return 0;
  }
  if (IsPair(reply, 0x65)) {
    log.AddInfoLine(Msg(25));
    return 0;
  }
  log.AddInfoLine(Msg(26) + QLatin1Char(' ') + QString::number(reply[0]) + QLatin1Char(' ') +
                  QString::number(reply[1]));
  return -1;
}

int NoReply(IRunLog& log, const char* which) {
  if (RawReplyMode) return 2;
  log.AddInfoLine(Msg(13) + QLatin1String(which));
  return -1;
}

int ExchangeOnStream(IRunLog& log, const quint8* frame, int count, TcpLink& stream, int replyWaitMs,
                     int replyGapMs) {
  if (stream.Write(frame, count) < count) {
    log.AddInfoLine(Msg(12));
    return -1;
  }
  quint8 reply[2] = {0, 0};
  if (!stream.WaitForData(replyWaitMs)) return NoReply(log, " 1");
  if (stream.ReadBurst(reply, 2, replyGapMs) == 0) return NoReply(log, " 2");
  return InterpretReply(log, reply);
}

}  // namespace

int InterpretReply(IRunLog& log, const quint8 reply[2]) {
  if (!RawReplyMode) return InterpretAcknowledgement(log, reply);
  TypeReply[0] = reply[0];
  TypeReply[1] = reply[1];
  return 3;
}

int SendCommandOverLan(IRunLog& log, const quint8* frame, int count, TcpLink& stream,
                       int replyWaitMs, int replyGapMs) {
  try {
    return ExchangeOnStream(log, frame, count, stream, replyWaitMs, replyGapMs);
  } catch (const std::exception&) {
    log.AddInfoLine(Msg(14));
    return 0;
  }
}

void DrainIncoming(TcpLink& stream, int firstWaitMs, int nextWaitMs, int streamTimeoutMs) {
  if (!stream.WaitForData(firstWaitMs)) return;
  stream.SetTimeout(nextWaitMs);
  quint8 dropped;
  while (stream.WaitForData(nextWaitMs) && stream.Read(&dropped, 1) != 0) {
  }
  stream.SetTimeout(streamTimeoutMs);
}

int ReadFourByteTypeCodeOverLan(IRunLog& log, TcpLink& stream, int waitMs, int gapMs) {
  if (!stream.WaitForData(waitMs)) {
    log.AddInfoLine(Msg(13));
    return RunFourByteTypeNoData;
  }
  int n = stream.ReadBurst(TypeReply, 4, gapMs);
  if (n < 4) {
    if (!stream.WaitForData(waitMs)) return RunFourByteTypeIncomplete;
    n += stream.ReadBurst(TypeReply + n, 4 - n, gapMs);
  }
  if (n == 4) return RunSucceeded;
  log.AddInfoLine(Msg(13));
  log.AddInfoLine(QString::number(n));
  return RunFourByteTypeShort;
}
