#include "programming/exchange.h"

#include <QString>
#include <chrono>
#include <exception>

#include "lang/ulngstrings.h"
#include "links/tcp_link.h"
#include "programming/procedure.h"

namespace {

bool IsPair(const quint8 reply[2], quint8 value) { return reply[0] == value && reply[1] == value; }

// Both bytes must carry the same known value: AA CC matches no pair and ends as Failed, logged in
// decimal as "170 204".
TExchangeResult InterpretAcknowledgement(IRunLog& log, const quint8 reply[2]) {
  if (IsPair(reply, 0xAA)) return TExchangeResult::Acknowledged;
  if (IsPair(reply, 0xCC)) {
    log.AddInfoLine(Msg(16));
    return TExchangeResult::Refused;
  }
  if (IsPair(reply, 0xFE)) {
    log.AddInfoLine(Msg(24));
    return TExchangeResult::Refused;
  }
  if (IsPair(reply, 0x65)) {
    log.AddInfoLine(Msg(25));
    return TExchangeResult::Refused;
  }
  log.AddInfoLine(Msg(26) + QLatin1Char(' ') + QString::number(reply[0]) + QLatin1Char(' ') +
                  QString::number(reply[1]));
  return TExchangeResult::Failed;
}

// The suffix tells the two silences apart in the log: " 1" when the wait ran out, " 2" when the
// wait ended but the read brought no byte.
TExchangeResult NoReply(IRunLog& log, const TProtocolState& state, const char* which) {
  if (state.rawReplyMode) return TExchangeResult::NoTypeReply;
  log.AddInfoLine(Msg(13) + QLatin1String(which));
  return TExchangeResult::Failed;
}

TExchangeResult ExchangeOnStream(IRunLog& log, TProtocolState& state, const quint8* frame,
                                 int count, TcpLink& stream, int replyWaitMs, int replyGapMs) {
  if (stream.Write(frame, count) < count) {
    log.AddInfoLine(Msg(12));
    return TExchangeResult::Failed;
  }
  // The zeros matter when only one byte arrives, since only an empty read counts as no reply: a
  // lone AA is judged as AA 00 and fails.
  quint8 reply[2] = {0, 0};
  if (!stream.WaitForData(replyWaitMs)) return NoReply(log, state, " 1");
  if (stream.ReadBurst(reply, 2, replyGapMs) == 0) return NoReply(log, state, " 2");
  return InterpretReply(log, state, reply);
}

}  // namespace

TExchangeResult InterpretReply(IRunLog& log, TProtocolState& state, const quint8 reply[2]) {
  if (!state.rawReplyMode) return InterpretAcknowledgement(log, reply);
  state.typeReply[0] = reply[0];
  state.typeReply[1] = reply[1];
  return TExchangeResult::TypeReplyStored;
}

TExchangeResult SendCommandOverLan(IRunLog& log, TProtocolState& state, const quint8* frame,
                                   int count, TcpLink& stream, int replyWaitMs, int replyGapMs) {
  try {
    return ExchangeOnStream(log, state, frame, count, stream, replyWaitMs, replyGapMs);
  } catch (const std::exception&) {
    log.AddInfoLine(Msg(14));
    return TExchangeResult::Refused;
  }
}

void DrainIncoming(TcpLink& stream, int firstWaitMs, int nextWaitMs, int streamTimeoutMs,
                   int limitMs) {
  using Clock = std::chrono::steady_clock;
  // The limit is set before the first wait, so that wait counts towards it.
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  if (!stream.WaitForData(firstWaitMs)) return;
  stream.SetTimeout(nextWaitMs);
  quint8 dropped;
  while (Clock::now() < end && stream.WaitForData(nextWaitMs) && stream.Read(&dropped, 1) != 0) {
  }
  stream.SetTimeout(streamTimeoutMs);
}

int ReadFourByteTypeCodeOverLan(IRunLog& log, TProtocolState& state, TcpLink& stream, int waitMs,
                                int gapMs) {
  // Cleared first, so that a run that gets nothing doesn't keep the count of an earlier read.
  state.typeCodeBytes = 0;
  if (!stream.WaitForData(waitMs)) {
    log.AddInfoLine(Msg(13));
    return RunFourByteTypeNoData;
  }
  int n = stream.ReadBurst(state.typeReply, 4, gapMs);
  // Kept even when the run ends for want of the rest: a scan shows what came.
  state.typeCodeBytes = n;
  if (n < 4) {
    if (!stream.WaitForData(waitMs)) return RunFourByteTypeIncomplete;
    // Continues behind the bytes already held: after a first burst of 3, it asks for 1 more at
    // typeReply + 3.
    n += stream.ReadBurst(state.typeReply + n, 4 - n, gapMs);
  }
  state.typeCodeBytes = n;
  if (n == 4) return RunSucceeded;
  log.AddInfoLine(Msg(13));
  log.AddInfoLine(QString::number(n));
  return RunFourByteTypeShort;
}
