#include "programming/procedure.h"

#include <QString>
#include <cstring>
#include <exception>
#include <vector>

#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "programming/frames.h"
#include "programming/protocol_state.h"
#include "programming/pumping_delay.h"
#include "programming/sequence_host.h"

namespace {

bool runActive = false;

// A run error code carried out of the steps below; unwinding ends the run at
// once, so no further frame is sent.
struct TRunEnded {
  int code;
};

void EndRunIf(bool failed, int code) {
  if (failed) throw TRunEnded{code};
}

QString CodeText(const quint8* bytes, int count) {
  QByteArray text;
  for (int i = 0; i < count && bytes[i] != 0; ++i) text.append(char(bytes[i]));
  return QString::fromLatin1(text);
}

class TProcedure {
 public:
  TProcedure(IRunLog& log, IEventPump& pump, IProgrammingTransport& transport,
             const QByteArray& image, bool serviceOverride, const TProcedureTimings& timings)
      : log_(log),
        pump_(pump),
        transport_(transport),
        image_(image),
        serviceOverride_(serviceOverride),
        timings_(timings),
        buffer_(CommandBufferSize) {}

  void Run() {
    const int r = QueryType();
    if (r == 3) {
      TestType();
      SwitchToBoot();
      Reconnect();
    }
    Greet();
    AnnounceSize();
    SendBlocks();
  }

 private:
  int Exchange(const quint8* frame, int count) { return transport_.Exchange(frame, count); }

  int ExchangeFixed(const quint8* frame, int count) {
    std::memcpy(buffer_.data(), frame, count);
    return Exchange(buffer_.data(), count);
  }

  int QueryType() {
    RawReplyMode = true;
    log_.AddInfoLine(Msg(30));
    const int r = ExchangeFixed(TypeQueryFrame, sizeof TypeQueryFrame);
    EndRunIf(r == -1 && transport_.StopsOnUnwrittenTypeQuery(), RunTypeQueryNotWritten);
    return r;
  }

  void TestType() {
    const bool fourByteForm = TypeReply[0] == 0x01 && TypeReply[1] == 0x00;
    int failureCode;
    int shown;
    bool accepted;
    if (fourByteForm) {
      const int readCode = transport_.ReadFourByteTypeCode();
      EndRunIf(readCode != 0, readCode);
      accepted = !ShortTypeCode && std::memcmp(TypeReply, ExpectedTypeCode, 4) == 0;
      failureCode = RunFourByteTypeRejected;
      shown = 4;
    } else {
      accepted = ShortTypeCode && std::memcmp(TypeReply, ExpectedTypeCode, 2) == 0;
      failureCode = RunTwoByteTypeRejected;
      shown = 2;
    }
    if (accepted) return;
    log_.AddInfoLine(Msg(27) + QLatin1Char(' ') + CodeText(TypeReply, shown));
    EndRunIf(!serviceOverride_, failureCode);
  }

  void SwitchToBoot() {
    RawReplyMode = false;
    EndRunIf(ExchangeFixed(BootSwitchFrame, sizeof BootSwitchFrame) != 1, RunBootSwitchRefused);
  }

  void Reconnect() {
    transport_.CloseTransport();
    PumpingDelay(pump_, timings_.closeWaitMs);
    transport_.ReopenTransport();
    log_.AddInfoLine(Msg(31));
    PumpingDelay(pump_, timings_.openWaitMs);
  }

  void Greet() {
    RawReplyMode = false;
    log_.AddInfoLine(Msg(32));
    EndRunIf(ExchangeFixed(GreetingFrame, sizeof GreetingFrame) < 1, RunGreetingRefused);
  }

  void AnnounceSize() {
    log_.AddInfoLine(Msg(33));
    const int count = BuildSizeFrame(buffer_.data(), quint32(image_.size()));
    EndRunIf(Exchange(buffer_.data(), count) < 1, RunSizeRefused);
  }

  // Offsets are 64-bit: an image may come close to 4 GiB, past what an int can address.
  void SendBlocks() {
    const qsizetype full = image_.size() / BlockSize;
    for (qsizetype i = 0; i < full; ++i)
      SendBlock(i * BlockSize, BlockSize, RunBlockHeaderRefused, RunBlockRefused);
    const int rest = int(image_.size() % BlockSize);
    if (rest != 0) SendBlock(full * BlockSize, rest, RunLastHeaderRefused, RunLastBlockRefused);
  }

  void SendBlock(qsizetype offset, int length, int headerCode, int blockCode) {
    int count = BuildBlockHeader(buffer_.data(), length);
    EndRunIf(Exchange(buffer_.data(), count) < 1, headerCode);
    const auto* block = reinterpret_cast<const quint8*>(image_.constData()) + offset;
    count = BuildBlockFrame(buffer_.data(), block, length);
    const int r = Exchange(buffer_.data(), count);
    log_.AddProgressDot();
    EndRunIf(r < 1, blockCode);
  }

  IRunLog& log_;
  IEventPump& pump_;
  IProgrammingTransport& transport_;
  const QByteArray image_;  // the run's own reference: a new load cannot change it
  const bool serviceOverride_;
  const TProcedureTimings timings_;
  std::vector<quint8> buffer_;
};

}  // namespace

int RunProgrammingProcedure(IRunLog& log, IEventPump& pump, IProgrammingTransport& transport,
                            const QByteArray& image, bool serviceOverride,
                            const TProcedureTimings& timings) {
  try {
    TProcedure(log, pump, transport, image, serviceOverride, timings).Run();
    return RunSucceeded;
  } catch (const TRunEnded& ended) {
    return ended.code;
  } catch (const std::exception&) {
    return RunPlatformError;
  }
}

void LogRunStart(IRunLog& log) {
  log.AddInfoLine(QStringLiteral("=============================="));
  log.AddInfoLine(QStringLiteral("=----------------------------="));
}

void LogRunEnd(IRunLog& log, int code) {
  if (code == RunSucceeded) {
    log.AddInfoLine(QStringLiteral("=============================="));
    log.AddInfoLine(Msg(1));
  } else {
    log.AddInfoLine(QStringLiteral("> > > >    ! ! ! ! !   < < < <"));
    log.AddInfoLine(Msg(2) + QStringLiteral(" #") + QString::number(code));
  }
}

bool TakeServiceOverride(ISequenceHost& host) { return host.ServiceOverrideHeld(); }

bool FirmwareReadyForRun(ISequenceHost& host, bool serviceOverride) {
  if (host.PathText().isEmpty()) {
    host.ShowWarning(Msg(28));
    return false;
  }
  if (!host.LoadFirmwareImage(false) && !serviceOverride) {
    host.ShowError(Msg(6));
    return false;
  }
  if (FirmwareImage.Bytes.isEmpty()) {
    host.ShowError(Msg(9));
    return false;
  }
  return true;
}

bool ProgrammingRunActive() { return runActive; }

TRunGuard::TRunGuard() : acquired_(!runActive) { runActive = true; }

TRunGuard::~TRunGuard() {
  if (acquired_) runActive = false;
}
