#include "programming/type_query.h"

#include <cstring>
#include <exception>

#include "firmware/device_types.h"
#include "links/tcp_link.h"
#include "programming/exchange.h"
#include "programming/frames.h"
#include "programming/protocol_state.h"

namespace {

// The exchange logs only what goes wrong; a scan has no log panel to show it.
class TSilentLog : public IRunLog {
 public:
  void AddInfoLine(const QString&) override {}
  void AddProgressDot() override {}
};

bool IsPrintable(quint8 byte) { return byte >= 0x20 && byte < 0x7F; }

}  // namespace

TTypeAnswer AskDeviceType(TcpLink& link, const TLanTimings& timings) {
  TTypeAnswer answer;
  TSilentLog log;
  try {
    link.SetTimeout(timings.streamTimeoutMs);
    DrainIncoming(link, timings.drainFirstMs, timings.drainNextMs, timings.streamTimeoutMs,
                  timings.drainLimitMs);
  } catch (const std::exception&) {
    return answer;
  }
  TProtocolState state;
  state.rawReplyMode = true;
  quint8 frame[sizeof TypeQueryFrame];
  std::memcpy(frame, TypeQueryFrame, sizeof frame);
  const TExchangeResult r = SendCommandOverLan(log, state, frame, int(sizeof frame), link,
                                               timings.replyWaitMs, timings.replyGapMs);
  if (r != TExchangeResult::TypeReplyStored) return answer;
  answer.answered = true;
  // Decided before the code is read, since its bytes overwrite this 01 00 marker in typeReply. In
  // the other form the two reply bytes are the code itself: 41 42 is "AB".
  answer.fourByteForm = state.typeReply[0] == 0x01 && state.typeReply[1] == 0x00;
  if (!answer.fourByteForm) {
    std::memcpy(answer.code, state.typeReply, 2);
    answer.codeBytes = 2;
    return answer;
  }
  try {
    // A failure here keeps the answer: with 3 code bytes in, codeBytes is 3 and Complete() is
    // false.
    ReadFourByteTypeCodeOverLan(log, state, link, timings.typeCodeWaitMs, timings.replyGapMs);
  } catch (const std::exception&) {
  }
  // The code's bytes land where a run's do; a read cut short leaves fewer.
  answer.codeBytes = qBound(0, state.typeCodeBytes, 4);
  std::memcpy(answer.code, state.typeReply, size_t(answer.codeBytes));
  return answer;
}

bool TypeCodeAccepted(const TExpectedType& expected, bool fourByteForm, const quint8* code,
                      int codeBytes) {
  // The form must match before the bytes count: a 4-byte 41 42 00 00 does not pass for a 2-byte 41
  // 42.
  if (fourByteForm)
    return !expected.shortForm && codeBytes == 4 && std::memcmp(code, expected.code.data(), 4) == 0;
  return expected.shortForm && std::memcmp(code, expected.code.data(), 2) == 0;
}

QString TypeCodeText(const quint8* code, int codeBytes) {
  int length = 0;
  while (length < codeBytes && code[length] != 0) ++length;
  // Zero bytes may only pad the text ("VQN" and a zero); a byte after one
  // would be lost from it, so such a code is shown in hexadecimal.
  bool printable = true;
  for (int i = 0; i < length; ++i) printable = printable && IsPrintable(code[i]);
  for (int i = length; i < codeBytes; ++i) printable = printable && code[i] == 0;
  if (printable) return QString::fromLatin1(reinterpret_cast<const char*>(code), length);
  const QByteArray bytes(reinterpret_cast<const char*>(code), codeBytes);
  return QLatin1Char('<') + QString::fromLatin1(bytes.toHex(' ').toUpper()) + QLatin1Char('>');
}

int DeviceTypeRowOf(bool fourByteForm, const quint8* code, int codeBytes) {
  const int length = fourByteForm ? 4 : 2;
  // A code cut short matches no row, and memcmp stays within the bytes that came.
  if (codeBytes != length) return -1;
  for (int row = 0; row < DeviceTypeCount; ++row) {
    if (DeviceTypes[row].CodeBytes == length &&
        std::memcmp(DeviceTypes[row].Signature, code, size_t(length)) == 0)
      return row;
  }
  return -1;
}
