#include "programming/com_sequence.h"

#include <QString>
#include <exception>

#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "programming/com_ports.h"
#include "programming/exchange.h"
#include "programming/protocol_state.h"

namespace {

int ExchangeOnPort(IRunLog& log, const quint8* frame, int count, SerialLink& port) {
  if (port.Write(reinterpret_cast<const char*>(frame), count) < count) {
    log.AddInfoLine(Msg(12));
    return -1;
  }
  // The port's read time-outs do the waiting for the reply to begin.
  quint8 reply[2] = {0, 0};
  if (port.Read(reinterpret_cast<char*>(reply), 2) == 0) {
    if (RawReplyMode) return 2;
    log.AddInfoLine(Msg(13) + QStringLiteral(" 2"));
    return -1;
  }
  return InterpretReply(log, reply);
}

// The procedure's view of the serial port.
class TComTransport : public IProgrammingTransport {
 public:
  TComTransport(IRunLog& log, SerialLink& port) : log_(log), port_(port) {}

  int Exchange(const quint8* frame, int count) override {
    return SendCommandOverCom(log_, frame, count, port_);
  }

  // An unwritten type query counts as no answer: the device may already sit
  // in its bootloader, so the run goes on with the greeting.
  bool StopsOnUnwrittenTypeQuery() const override { return false; }

  // One read whose count is not looked at: positions that stay unfilled keep
  // their earlier bytes and the type test compares what is there.
  int ReadFourByteTypeCode() override {
    port_.Read(reinterpret_cast<char*>(TypeReply), 4);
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
  const int number = host.SelectedComPortNumber();
  SerialLink& port = host.ComPort();
  port.Close();
  port.SetTimeouts(timings.serial);
  port.SetPort(ComPortName(number), ComPortDevicePath(number, port.PortsFolder()));
  port.Open();
}

}  // namespace

int SendCommandOverCom(IRunLog& log, const quint8* frame, int count, SerialLink& port) {
  try {
    return ExchangeOnPort(log, frame, count, port);
  } catch (const std::exception&) {
    log.AddInfoLine(Msg(14));
    return 0;
  }
}

void ProgramOverCom(ISequenceHost& host, const TComTimings& timings) {
  TRunGuard guard;
  if (!guard.Acquired()) return;

  OpenSelectedPort(host, timings);
  const bool serviceOverride = TakeServiceOverride(host);
  // A stop here leaves the port open; the next COM run closes it first.
  if (!FirmwareReadyForRun(host, serviceOverride)) return;
  // The run's own reference: a browse, a preset or a language switch handled
  // while the run waits replaces FirmwareImage, never these bytes.
  const QByteArray image = FirmwareImage.Bytes;

  SerialLink& port = host.ComPort();
  LogRunStart(host);
  // A fixed text, the same in every language.
  host.AddInfoLine(QStringLiteral("Otwieranie portu ") + port.PortName());
  TComTransport transport(host, port);
  const int code =
      RunProgrammingProcedure(host, host, transport, image, serviceOverride, timings.procedure);
  LogRunEnd(host, code);
  port.Close();
}
