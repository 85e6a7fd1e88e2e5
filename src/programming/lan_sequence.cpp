#include "programming/lan_sequence.h"

#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

#include "common/errors.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "links/icmp_echo.h"
#include "links/tcp_link.h"
#include "programming/exchange.h"
#include "programming/procedure.h"
#include "programming/run_context.h"
#include "programming/run_launch.h"

namespace {

// The procedure's view of one TCP connection.
class TLanTransport : public IProgrammingTransport {
 public:
  // Keeps references only: the log, the stream and the timings must outlive the transport.
  TLanTransport(IRunLog& log, TcpLink& stream, const TLanTimings& timings)
      : log_(log), stream_(stream), timings_(timings) {}

  TExchangeResult Exchange(TProtocolState& state, const quint8* frame, int count) override {
    return SendCommandOverLan(log_, state, frame, count, stream_, timings_.replyWaitMs,
                              timings_.replyGapMs);
  }

  // Unlike over COM, where the run goes on to the greeting after a type query that could not be
  // written.
  bool StopsOnUnwrittenTypeQuery() const override { return true; }

  int ReadFourByteTypeCode(TProtocolState& state) override {
    return ReadFourByteTypeCodeOverLan(log_, state, stream_, timings_.typeCodeWaitMs,
                                       timings_.replyGapMs);
  }

  void CloseTransport() override { stream_.Close(); }
  void ReopenTransport() override { stream_.Reopen(); }

 private:
  IRunLog& log_;
  TcpLink& stream_;
  const TLanTimings& timings_;
};

// Looks for empty fields only. A port text that is filled but not a number passes here and becomes
// DefaultLanPort in LanPortNumber.
bool AnyConnectionFieldEmpty(const ISequenceHost& host) {
  for (int i = 0; i < 4; ++i)
    if (host.IpOctetText(i).isEmpty()) return true;
  return host.PortText().isEmpty();
}

// The checks before a run; false after the box that tells why not.
bool InputsReady(ISequenceHost& host, bool serviceOverride) {
  if (AnyConnectionFieldEmpty(host)) {
    host.ShowWarning(Msg(5));
    return false;
  }
  return FirmwareReadyForRun(host, serviceOverride);
}

// What the window's fields and firmware state give a LAN run; nothing when a
// check stopped it (its box has been shown).
std::optional<TRunRequest> PrepareLanRun(ISequenceHost& host, const TLanTimings& timings) {
  const bool serviceOverride = TakeServiceOverride(host);
  if (!InputsReady(host, serviceOverride)) return std::nullopt;
  TRunRequest request = RequestForHeldImage(serviceOverride);
  request.transport = TTransportKind::Lan;
  request.lanHost = LanHostText(host);
  request.lanPort = LanPortNumber(host.PortText());
  request.lanTimings = timings;
  request.unitSerial = host.UnitSerial();
  request.reprogramReason = host.ReprogramReason();
  return request;
}

// An echo function set in the timings replaces the real request. It isn't given the stop signal,
// so RunOverLan looks for a stop again afterwards.
bool DeviceAnswersEcho(const QString& hostText, const TLanTimings& timings,
                       const TStopSignal& stop) {
  if (timings.echoRequest) return timings.echoRequest(hostText, timings.icmpTimeoutMs);
  return SendEchoRequest(hostText, timings.icmpTimeoutMs, &stop);
}

int RunOverConnection(TRunContext& run, TcpLink& stream) {
  const TLanTimings& timings = run.Request().lanTimings;
  try {
    stream.SetTimeout(timings.streamTimeoutMs);
    DrainIncoming(stream, timings.drainFirstMs, timings.drainNextMs, timings.streamTimeoutMs,
                  timings.drainLimitMs);
  } catch (const TRunStopped&) {
    // Caught ahead of the general handler, so that a stop while draining ends as the user's stop
    // and not as a platform error.
    return RunStoppedByUser;
  } catch (const std::exception& e) {
    run.OnPlatformError(ErrorCause(e));
    return RunPlatformError;
  }
  TLanTransport transport(run, stream, timings);
  // Negative waits are raised to 0 before the conversion: -1 would otherwise become 4294967295 ms
  // as a quint32.
  const TProcedureTimings reconnect{quint32(qMax(0, timings.rebootCloseWaitMs)),
                                    quint32(qMax(0, timings.rebootOpenWaitMs))};
  return RunProgrammingProcedure(run.Procedure(transport, reconnect));
}

// The connection of the run, or null with the run's code in `code`.
std::unique_ptr<TcpLink> OpenConnection(TRunContext& run, int& code) {
  const TRunRequest& request = run.Request();
  const TLanTimings& timings = request.lanTimings;
  try {
    // The constructor makes the connection, so a failed or stopped connect arrives here as an
    // exception.
    return std::make_unique<TcpLink>(request.lanHost, request.lanPort, timings.connectTimeoutMs,
                                     timings.streamTimeoutMs, &run.Stop());
  } catch (const TRunStopped&) {
    code = RunStoppedByUser;
  } catch (const std::exception& e) {
    run.OnPlatformError(ErrorCause(e));
    run.AddInfoLine(Msg(11));
    code = RunConnectFailed;
  }
  return nullptr;
}

}  // namespace

TRunResult RunOverLan(TRunContext& run) {
  const TRunRequest& request = run.Request();
  run.OnStage(TRunStage::EchoRequest);
  bool answered;
  try {
    answered = DeviceAnswersEcho(request.lanHost, request.lanTimings, run.Stop());
  } catch (const TRunStopped&) {
    return run.End(RunStoppedByUser);
  } catch (const std::exception& e) {
    // An echo that could not be made at all means the run never started; one that merely went
    // unanswered takes the NoEchoReply path below.
    return run.NotStarted(ErrorText(e));
  }
  // A stop during the echo ends its wait (and its helper); one that came just
  // as the wait ended, or during a test's stand-in echo, ends it here, before
  // the first frame.
  if (run.StopBeforeFirstFrame()) return run.End(RunStoppedByUser);
  if (!answered) {
    run.AddInfoLine(Msg(11));
    return run.NoEchoReply();
  }

  LogRunStart(run);
  run.OnStage(TRunStage::Connecting);
  run.AddInfoLine(Msg(29));
  // OpenConnection overwrites this whenever it returns null, so a missing connection can't pass as
  // success.
  int code = RunSucceeded;
  if (const auto stream = OpenConnection(run, code)) {
    code = RunOverConnection(run, *stream);
    // Closed before the run is ended, so the device's connection is already released when End is
    // called.
    stream->Close();
  }
  return run.End(code);
}

// Text that isn't wholly a decimal number gives the default: "2101" is 2101, "21x" is
// DefaultLanPort.
int LanPortNumber(const QString& portText) {
  bool ok = false;
  const int port = portText.toInt(&ok, 10);
  return ok ? port : DefaultLanPort;
}

QString LanHostText(const ISequenceHost& host) {
  QStringList octets;
  for (int i = 0; i < 4; ++i) octets << host.IpOctetText(i);
  return octets.join(QLatin1Char('.'));
}

std::unique_ptr<TProgrammingRun> StartProgramOverLan(ISequenceHost& host, IRunObserver& observer,
                                                     const TLanTimings& timings) {
  TRunGuard guard;
  if (!guard.Acquired()) return nullptr;
  auto request = PrepareLanRun(host, timings);
  if (!request) return nullptr;
  request->stopWanted = host.StopBeforeRun();
  request->confirmSeconds = host.ConfirmSeconds();
  return TProgrammingRun::Start(std::move(*request), observer, std::move(guard));
}

void ProgramOverLan(ISequenceHost& host, const TLanTimings& timings) {
  TRunGuard guard;
  if (!guard.Acquired()) return;
  auto request = PrepareLanRun(host, timings);
  if (!request) return;
  request->stopWanted = host.StopBeforeRun();
  request->confirmSeconds = host.ConfirmSeconds();
  const TRunResult result = RunWhilePumping(std::move(*request), host, host);
  // An echo request that failed leaves the sequence as it always has.
  if (result.outcome == TRunOutcome::NotStarted) throw VardelError(result.cause);
}
