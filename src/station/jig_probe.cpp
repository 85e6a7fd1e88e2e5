/*
 * Asks a jig once whether a device is there and packs the outcome into one answer. ProbeJig picks
 * the path by transport: a LAN jig gets an echo, for an arrival only, and then a TCP connection; a
 * COM jig has its device path checked before the port is opened for the type query. A failed
 * connection or opening means absent, while an exception from the echo also brings its text back.
 */
#include "station/jig_probe.h"

#include <sys/stat.h>

#include <QFile>
#include <cstring>
#include <exception>

#include "common/errors.h"
#include "links/icmp_echo.h"
#include "links/serial_link.h"
#include "links/stop_signal.h"
#include "links/tcp_link.h"
#include "programming/com_sequence.h"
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

bool ConnectionAccepted(const TRunRequest& jig, const TProbeTimings& timings, TStopSignal& stop) {
  try {
    // Constructing the link is the whole test: a failure throws, and nothing is sent over the link
    // here.
    TcpLink link(jig.lanHost, jig.lanPort, timings.connectMs, timings.connectMs, &stop);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TProbeAnswer ProbeLan(const TRunRequest& jig, TProbeAsk ask, const TProbeTimings& timings,
                      TStopSignal& stop) {
  TProbeAnswer answer;
  if (ask == TProbeAsk::Arrival) {
    try {
      // A silent echo ends the probe with present false and an empty problem, before any TCP
      // connection is tried.
      if (!EchoAnswered(jig, stop)) return answer;
    } catch (const std::exception& e) {
      answer.problem = ErrorText(e);
      return answer;
    }
  }
  answer.present = ConnectionAccepted(jig, timings, stop);
  return answer;
}

bool DeviceExists(const QString& path) {
  struct stat info {};
  // stat follows symbolic links, so a link whose target has gone counts as missing.
  return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// The type query on the port, read as a run reads it; the 4 code bytes of a
// 01 00 reply are taken too, so that nothing of the answer is left for the
// next one to read.
bool TypeQueryAnswered(const TRunRequest& jig, const TProbeTimings& timings, TStopSignal& stop) {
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
  TSilentLog log;
  TProtocolState state;
  state.rawReplyMode = true;
  quint8 frame[sizeof TypeQueryFrame];
  std::memcpy(frame, TypeQueryFrame, sizeof frame);
  if (SendCommandOverCom(log, state, frame, int(sizeof frame), port) !=
      TExchangeResult::TypeReplyStored)
    return false;
  if (state.typeReply[0] == 0x01 && state.typeReply[1] == 0x00) {
    char code[4];
    // The stored reply has already shown that a device is there, so failing to get these 4 bytes
    // does not change the answer.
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
  answer.present = DeviceExists(jig.comDevicePath) && TypeQueryAnswered(jig, timings, stop);
  return answer;
}
