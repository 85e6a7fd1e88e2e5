#include "programming/com_sequence.h"

#include <QString>
#include <exception>
#include <optional>

#include "common/errors.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "links/com_ports.h"
#include "links/stop_signal.h"
#include "programming/exchange.h"
#include "programming/run_context.h"
#include "programming/run_launch.h"

namespace {

TExchangeResult ExchangeOnPort(IRunLog& log, TProtocolState& state, const quint8* frame, int count,
                               SerialLink& port) {
  if (port.Write(reinterpret_cast<const char*>(frame), count) < count) {
    log.AddInfoLine(Msg(12));
    return TExchangeResult::Failed;
  }
  // The port's read time-outs do the waiting for the reply to begin.
  quint8 reply[2] = {0, 0};
  if (port.Read(reinterpret_cast<char*>(reply), 2) == 0) {
    if (state.rawReplyMode) return TExchangeResult::NoTypeReply;
    log.AddInfoLine(Msg(13) + QStringLiteral(" 2"));
    return TExchangeResult::Failed;
  }
  return InterpretReply(log, state, reply);
}

// The procedure's view of the serial port.
class TComTransport : public IProgrammingTransport {
 public:
  TComTransport(IRunLog& log, SerialLink& port) : log_(log), port_(port) {}

  TExchangeResult Exchange(TProtocolState& state, const quint8* frame, int count) override {
    return SendCommandOverCom(log_, state, frame, count, port_);
  }

  // An unwritten type query counts as no answer: the device may already sit
  // in its bootloader, so the run goes on with the greeting.
  bool StopsOnUnwrittenTypeQuery() const override { return false; }

  // One read; the type test looks at how many bytes came.
  int ReadFourByteTypeCode(TProtocolState& state) override {
    state.typeCodeBytes = port_.Read(reinterpret_cast<char*>(state.typeReply), 4);
    return RunSucceeded;
  }

  void CloseTransport() override { port_.Close(); }
  void ReopenTransport() override { port_.Open(); }

 private:
  IRunLog& log_;
  SerialLink& port_;
};

// Points the window's port at the selected entry and opens it. Errors leave
// the sequence: nothing has been logged yet.
void OpenSelectedPort(ISequenceHost& host, const TComTimings& timings) {
  const ISequenceHost::TComPortChoice chosen = host.SelectedComPort();
  SerialLink& port = host.ComPort();
  port.Close();
  port.SetTimeouts(timings.serial);
  port.SetPort(chosen.name, chosen.device);
  port.Open();
}

// Opens the host's port, makes the checks and hands the open port to a
// request; nothing when a check stopped it (its box has been shown, and the
// port stays open until the next COM run closes it).
std::optional<TRunRequest> PrepareComRun(ISequenceHost& host, const TComTimings& timings) {
  OpenSelectedPort(host, timings);
  const bool serviceOverride = TakeServiceOverride(host);
  if (!FirmwareReadyForRun(host, serviceOverride)) return std::nullopt;
  TRunRequest request = RequestForHeldImage(serviceOverride);
  request.transport = TTransportKind::Com;
  request.comTimings = timings;
  request.openedComPort = std::make_shared<SerialLink>();
  request.openedComPort->TakeOver(host.ComPort());
  request.comName = request.openedComPort->PortName();
  request.comDevicePath = request.openedComPort->DevicePath();
  request.unitSerial = host.UnitSerial();
  request.reprogramReason = host.ReprogramReason();
  return request;
}

// The run's port: the one the caller opened, or the request's device opened
// now. False (the port's error in `cause`) when it cannot be opened.
bool TakePort(const TRunRequest& request, SerialLink& port, QString& cause) {
  if (request.openedComPort) {
    port.TakeOver(*request.openedComPort);
    return true;
  }
  port.SetTimeouts(request.comTimings.serial);
  port.SetPort(request.comName, request.comDevicePath);
  try {
    port.Open();
    return true;
  } catch (const std::exception& e) {
    cause = ErrorText(e);
    return false;
  }
}

}  // namespace

ISequenceHost::TComPortChoice ISequenceHost::SelectedComPort() {
  const int number = SelectedComPortNumber();
  return {ComPortName(number), ComPortDevicePath(number, ComPort().PortRoots())};
}

TExchangeResult SendCommandOverCom(IRunLog& log, TProtocolState& state, const quint8* frame,
                                   int count, SerialLink& port) {
  try {
    return ExchangeOnPort(log, state, frame, count, port);
  } catch (const std::exception&) {
    log.AddInfoLine(Msg(14));
    return TExchangeResult::Refused;
  }
}

TRunResult RunOverCom(TRunContext& run) {
  const TRunRequest& request = run.Request();
  run.OnStage(TRunStage::Connecting);
  SerialLink port;
  QString cause;
  if (!TakePort(request, port, cause)) return run.NotStarted(cause);
  port.SetStopSignal(&run.Stop());
  // The last look before the type query: a stop that came while the thread
  // started keeps the device out of its bootloader.
  if (run.StopBeforeFirstFrame()) {
    port.Close();
    return run.End(RunStoppedByUser);
  }

  LogRunStart(run);
  // A fixed text, the same in every language.
  run.AddInfoLine(QStringLiteral("Otwieranie portu ") + port.PortName());
  TComTransport transport(run, port);
  const int code = RunProgrammingProcedure(run.Procedure(transport, request.comTimings.procedure));
  // A stopped run lets go of the line before it says so.
  if (code == RunStoppedByUser) port.Close();
  const TRunResult result = run.End(code);
  port.Close();
  return result;
}

std::unique_ptr<TProgrammingRun> StartProgramOverCom(ISequenceHost& host, IRunObserver& observer,
                                                     const TComTimings& timings) {
  TRunGuard guard;
  if (!guard.Acquired()) return nullptr;
  auto request = PrepareComRun(host, timings);
  if (!request) return nullptr;
  request->stopWanted = host.StopBeforeRun();
  request->confirmSeconds = host.ConfirmSeconds();
  return TProgrammingRun::Start(std::move(*request), observer, std::move(guard));
}

void ProgramOverCom(ISequenceHost& host, const TComTimings& timings) {
  TRunGuard guard;
  if (!guard.Acquired()) return;
  auto request = PrepareComRun(host, timings);
  if (!request) return;
  request->stopWanted = host.StopBeforeRun();
  request->confirmSeconds = host.ConfirmSeconds();
  RunWhilePumping(std::move(*request), host, host);
}
