#include "station/jig_probe.h"

#include <sys/stat.h>

#include <QFile>
#include <cstring>
#include <exception>
#include <memory>

#include "common/errors.h"
#include "links/icmp_echo.h"
#include "links/serial_link.h"
#include "links/stop_signal.h"
#include "links/tcp_link.h"
#include "programming/com_sequence.h"
#include "programming/exchange.h"
#include "programming/frames.h"
#include "programming/protocol_state.h"

namespace {

// A probe has no log panel: what an exchange would log is dropped.
class TSilentLog : public IRunLog {
 public:
  void AddInfoLine(const QString&) override {}
  void AddProgressDot() override {}
};

bool EchoAnswered(const TRunRequest& jig, TStopSignal& stop) {
  const TLanTimings& timings = jig.lanTimings;
  // An echo function carried by the request takes the place of SendEchoRequest; it is given the
  // host and the timeout, not the stop signal.
  if (timings.echoRequest) return timings.echoRequest(jig.lanHost, timings.icmpTimeoutMs);
  return SendEchoRequest(jig.lanHost, timings.icmpTimeoutMs, &stop);
}

// The type query on a connection, its reply read as a run reads it; the 4
// code bytes of a 01 00 reply are taken too. Throws TRunStopped on a stop.
bool TypeQueryAnswered(TcpLink& link, const TProbeTimings& timings) {
  TSilentLog log;
  TProtocolState state;
  state.rawReplyMode = true;
  quint8 frame[sizeof TypeQueryFrame];
  std::memcpy(frame, TypeQueryFrame, sizeof frame);
  if (SendCommandOverLan(log, state, frame, int(sizeof frame), link, timings.answerMs) !=
      TExchangeResult::TypeReplyStored)
    return false;
  if (state.typeReply[0] == 0x01 && state.typeReply[1] == 0x00) {
    quint8 code[4];
    try {
      if (link.WaitForData(timings.answerMs)) link.ReadBurst(code, 4, ReplyGapMs);
    } catch (const std::exception&) {
    }
  }
  return true;
}

// The connection taken and, unless the line alone is asked for, the type
// query answered on it: a serial device server takes the connection whether a
// device is behind it or not.
bool ConnectionAnswered(const TRunRequest& jig, TProbeAsk ask, const TProbeTimings& timings,
                        TStopSignal& stop) {
  std::unique_ptr<TcpLink> link;
  try {
    link = std::make_unique<TcpLink>(jig.lanHost, jig.lanPort, timings.connectMs, timings.connectMs,
                                     &stop);
  } catch (const std::exception&) {
    return false;
  }
  return ask == TProbeAsk::RemovalFromBootloader || TypeQueryAnswered(*link, timings);
}

TProbeAnswer ProbeLan(const TRunRequest& jig, TProbeAsk ask, const TProbeTimings& timings,
                      TStopSignal& stop) {
  TProbeAnswer answer;
  if (ask == TProbeAsk::Arrival) {
    try {
      if (!EchoAnswered(jig, stop)) return answer;
    } catch (const std::exception& e) {
      answer.problem = ErrorText(e);
      return answer;
    }
  }
  answer.present = ConnectionAnswered(jig, ask, timings, stop);
  return answer;
}

bool DeviceExists(const QString& path) {
  struct stat info {};
  // stat follows symbolic links, so a link whose target has gone counts as missing.
  return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// The port opened and the type query on it, read as a run reads it; the 4
// code bytes of a 01 00 reply are taken too, so that nothing of the answer is
// left for the next one to read. When the line alone is asked for, a port
// that opens and takes the query is the answer: a bootloader lets the query
// pass unanswered, and the query keeps the probe's time on the port the same
// as for any other.
bool PortAnswered(const TRunRequest& jig, TProbeAsk ask, const TProbeTimings& timings,
                  TStopSignal& stop) {
  TSerialTimeouts probeTimeouts;
  probeTimeouts.ReadIntervalMs = 100;
  probeTimeouts.ReadTotalMultiplierMs = 0;
  probeTimeouts.ReadTotalConstantMs = timings.answerMs;
  probeTimeouts.WriteTotalConstantMs = timings.answerMs;
  SerialLink port(probeTimeouts);
  port.SetPort(jig.comName, jig.comDevicePath);
  port.SetStopSignal(&stop);
  try {
    port.Open();
  } catch (const std::exception&) {
    return false;
  }
  const bool lineAlone = ask == TProbeAsk::RemovalFromBootloader;
  TSilentLog log;
  TProtocolState state;
  state.rawReplyMode = true;
  quint8 frame[sizeof TypeQueryFrame];
  std::memcpy(frame, TypeQueryFrame, sizeof frame);
  const TExchangeResult result = SendCommandOverCom(log, state, frame, int(sizeof frame), port);
  if (result != TExchangeResult::TypeReplyStored)
    return lineAlone && result == TExchangeResult::NoTypeReply;
  if (state.typeReply[0] == 0x01 && state.typeReply[1] == 0x00) {
    char code[4];
    try {
      port.Read(code, 4);
    } catch (const std::exception&) {
    }
  }
  return true;
}

}  // namespace

TProbeAnswer ProbeJig(const TRunRequest& jig, TProbeAsk ask, const TProbeTimings& timings,
                      TStopSignal& stop) {
  stop.ThrowIfRequested();
  if (jig.transport == TTransportKind::Lan) return ProbeLan(jig, ask, timings, stop);
  TProbeAnswer answer;
  answer.present = DeviceExists(jig.comDevicePath) && PortAnswered(jig, ask, timings, stop);
  return answer;
}
