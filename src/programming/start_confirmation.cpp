#include "programming/start_confirmation.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "links/serial_link.h"
#include "links/stop_signal.h"
#include "links/tcp_link.h"
#include "programming/com_sequence.h"
#include "programming/exchange.h"
#include "programming/frames.h"
#include "programming/protocol_state.h"
#include "programming/type_query.h"

namespace {

// A look has no log panel: what an exchange would log is dropped.
class TSilentLog : public IRunLog {
 public:
  void AddInfoLine(const QString&) override {}
  void AddProgressDot() override {}
};

bool LanAnswers(const TRunRequest& request, int connectMs, int answerMs, TStopSignal& stop) {
  std::unique_ptr<TcpLink> link;
  try {
    link = std::make_unique<TcpLink>(request.lanHost, request.lanPort, connectMs, answerMs, &stop);
  } catch (const TRunStopped&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
  TLanTimings timings = request.lanTimings;
  timings.replyWaitMs = answerMs;
  timings.streamTimeoutMs = answerMs;
  timings.typeCodeWaitMs = std::min(timings.typeCodeWaitMs, answerMs);
  timings.drainLimitMs = std::min(timings.drainLimitMs, answerMs);
  const TTypeAnswer answer = AskDeviceType(*link, timings);
  return answer.Complete() &&
         TypeCodeAccepted(request.expected, answer.fourByteForm, answer.code, answer.codeBytes);
}

// As the station's probe asks a COM jig: the port opened, the type query, and
// the 4 code bytes after a 01 00 reply.
bool ComAnswers(const TRunRequest& request, int answerMs, TStopSignal& stop) {
  TSerialTimeouts timeouts;
  timeouts.ReadIntervalMs = 100;
  timeouts.ReadTotalMultiplierMs = 0;
  timeouts.ReadTotalConstantMs = answerMs;
  timeouts.WriteTotalConstantMs = answerMs;
  SerialLink port(timeouts);
  port.SetPort(request.comName, request.comDevicePath);
  port.SetStopSignal(&stop);
  try {
    port.Open();
  } catch (const std::exception&) {
    return false;
  }
  TSilentLog log;
  TProtocolState state;
  state.rawReplyMode = true;
  quint8 frame[sizeof TypeQueryFrame];
  std::memcpy(frame, TypeQueryFrame, sizeof frame);
  if (SendCommandOverCom(log, state, frame, int(sizeof frame), port) !=
      TExchangeResult::TypeReplyStored)
    return false;
  const bool fourByteForm = state.typeReply[0] == 0x01 && state.typeReply[1] == 0x00;
  quint8 code[4] = {state.typeReply[0], state.typeReply[1], 0, 0};
  int codeBytes = 2;
  if (fourByteForm) {
    try {
      codeBytes = port.Read(reinterpret_cast<char*>(code), 4);
    } catch (const TRunStopped&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
  }
  return TypeCodeAccepted(request.expected, fourByteForm, code, codeBytes);
}

}  // namespace

bool DeviceAnswersWithType(const TRunRequest& request, int connectMs, int answerMs,
                           TStopSignal& stop) {
  stop.ThrowIfRequested();
  if (request.transport == TTransportKind::Lan)
    return LanAnswers(request, connectMs, answerMs, stop);
  return ComAnswers(request, answerMs, stop);
}

TStartConfirmation ConfirmStart(const TRunRequest& request, TStopSignal& stop) {
  TStartConfirmation seen;
  const TConfirmTimings& timings = request.confirmTimings;
  const qint64 limitMs = qint64(request.confirmSeconds) * 1000;
  QElapsedTimer clock;
  clock.start();
  try {
    for (;;) {
      const auto left = [&] { return int(std::max<qint64>(limitMs - clock.elapsed(), 0)); };
      if (left() <= 0) return seen;
      QElapsedTimer look;
      look.start();
      if (DeviceAnswersWithType(request, std::max(1, std::min(timings.connectMs, left())),
                                std::max(1, std::min(timings.answerMs, left())), stop)) {
        seen.confirmed = true;
        seen.seconds = double(clock.nsecsElapsed()) / 1e9;
        return seen;
      }
      const int pause = std::min(timings.pollMs - int(look.elapsed()), left());
      if (pause > 0 && stop.WaitFor(pause)) return seen;
    }
  } catch (const TRunStopped&) {
  } catch (const std::exception&) {
    // Whatever the platform says, the device was not seen to start.
  }
  return seen;
}
