#include "programming/lan_sequence.h"

#include <QStringList>
#include <exception>
#include <memory>

#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "programming/exchange.h"
#include "programming/icmp_echo.h"
#include "programming/procedure.h"
#include "programming/tcp_link.h"

namespace {


// The procedure's view of one TCP connection.
class TLanTransport : public IProgrammingTransport {
 public:
  TLanTransport(IRunLog& log, TcpLink& stream, const TLanTimings& timings)
      : log_(log), stream_(stream), timings_(timings) {}

  int Exchange(const quint8* frame, int count) override {
    return SendCommandOverLan(log_, frame, count, stream_, timings_.replyWaitMs);
  }

  bool StopsOnUnwrittenTypeQuery() const override { return true; }

  int ReadFourByteTypeCode() override {
    return ReadFourByteTypeCodeOverLan(log_, stream_, timings_.typeCodeWaitMs);
  }

  void CloseTransport() override { stream_.Close(); }
  void ReopenTransport() override { stream_.Reopen(); }

 private:
  IRunLog& log_;
  TcpLink& stream_;
  const TLanTimings& timings_;
};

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

bool DeviceAnswersEcho(const QString& hostText, const TLanTimings& timings) {
  if (timings.echoRequest) return timings.echoRequest(hostText, timings.icmpTimeoutMs);
  return SendEchoRequest(hostText, timings.icmpTimeoutMs);
}

std::unique_ptr<TcpLink> OpenConnection(const QString& hostText, int port,
                                        const TLanTimings& timings) {
  try {
    return std::make_unique<TcpLink>(hostText, port, timings.connectTimeoutMs,
                                     timings.streamTimeoutMs);
  } catch (const std::exception&) {
    return nullptr;
  }
}

int RunOverConnection(ISequenceHost& host, TcpLink& stream, const QByteArray& image,
                      bool serviceOverride, const TLanTimings& timings) {
  try {
    stream.SetTimeout(timings.streamTimeoutMs);
    DrainIncoming(stream, timings.drainFirstMs, timings.drainNextMs, timings.streamTimeoutMs);
  } catch (const std::exception&) {
    return RunPlatformError;
  }
  TLanTransport transport(host, stream, timings);
  const TProcedureTimings reconnect{quint32(qMax(0, timings.rebootCloseWaitMs)),
                                    quint32(qMax(0, timings.rebootOpenWaitMs))};
  return RunProgrammingProcedure(host, host, transport, image, serviceOverride, reconnect);
}

}  // namespace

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

void ProgramOverLan(ISequenceHost& host, const TLanTimings& timings) {
  TRunGuard guard;
  if (!guard.Acquired()) return;

  const bool serviceOverride = TakeServiceOverride(host);
  if (!InputsReady(host, serviceOverride)) return;
  // The run's own reference: a browse, a preset or a language switch handled
  // while the run waits replaces FirmwareImage, never these bytes.
  const QByteArray image = FirmwareImage.Bytes;

  const QString hostText = LanHostText(host);
  if (!DeviceAnswersEcho(hostText, timings)) {
    host.AddInfoLine(Msg(11));
    return;
  }

  LogRunStart(host);
  host.AddInfoLine(Msg(29));
  const auto stream = OpenConnection(hostText, LanPortNumber(host.PortText()), timings);
  int code;
  if (!stream) {
    host.AddInfoLine(Msg(11));
    code = RunConnectFailed;
  } else {
    code = RunOverConnection(host, *stream, image, serviceOverride, timings);
    stream->Close();
  }
  LogRunEnd(host, code);
}
