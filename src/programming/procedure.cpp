#include "programming/procedure.h"

#include <QString>
#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "links/stop_signal.h"
#include "programming/frames.h"
#include "programming/pumping_delay.h"
#include "programming/sequence_host.h"
#include "programming/type_query.h"

namespace {

std::atomic<bool> runActive{false};

// A run error code carried out of the steps below; unwinding ends the run at
// once, so no further frame is sent.
struct TRunEnded {
  int code;
};

void EndRunIf(bool failed, int code) {
  if (failed) throw TRunEnded{code};
}

bool Acknowledged(TExchangeResult r) { return r == TExchangeResult::Acknowledged; }

QString CodeText(const quint8* bytes, int count) {
  QByteArray text;
  for (int i = 0; i < count && bytes[i] != 0; ++i) text.append(char(bytes[i]));
  return QString::fromLatin1(text);
}

class TProcedure {
 public:
  explicit TProcedure(const TProcedureRun& run)
      : run_(run), log_(run.log), transport_(run.transport), buffer_(CommandBufferSize) {}

  void Run() {
    const TExchangeResult r = QueryType();
    if (r == TExchangeResult::TypeReplyStored) {
      TestType();
      SwitchToBoot();
      Reconnect();
    }
    Greet();
    AnnounceSize();
    SendBlocks();
  }

  TRunStage Stage() const { return stage_; }

 private:
  void EnterStage(TRunStage stage) {
    stage_ = stage;
    if (run_.progress != nullptr) run_.progress->OnStage(stage);
  }

  // A stop request is looked at before every frame: none goes out after it.
  TExchangeResult Exchange(const quint8* frame, int count) {
    if (run_.stop != nullptr) run_.stop->ThrowIfRequested();
    return transport_.Exchange(state_, frame, count);
  }

  TExchangeResult ExchangeFixed(const quint8* frame, int count) {
    std::memcpy(buffer_.data(), frame, count);
    return Exchange(buffer_.data(), count);
  }

  TExchangeResult QueryType() {
    EnterStage(TRunStage::TypeQuery);
    state_.rawReplyMode = true;
    log_.AddInfoLine(Msg(30));
    const TExchangeResult r = ExchangeFixed(TypeQueryFrame, sizeof TypeQueryFrame);
    EndRunIf(r == TExchangeResult::Failed && transport_.StopsOnUnwrittenTypeQuery(),
             RunTypeQueryNotWritten);
    return r;
  }

  void TestType() {
    EnterStage(TRunStage::TypeTest);
    const bool fourByteForm = state_.typeReply[0] == 0x01 && state_.typeReply[1] == 0x00;
    const auto& expected = run_.expected;
    int failureCode;
    int shown;
    if (fourByteForm) {
      const int readCode = transport_.ReadFourByteTypeCode(state_);
      EndRunIf(readCode != 0, readCode);
      // A code that did not come whole is never the expected one, whatever
      // the positions it left unfilled hold.
      shown = qBound(0, state_.typeCodeBytes, 4);
      failureCode = RunFourByteTypeRejected;
    } else {
      failureCode = RunTwoByteTypeRejected;
      shown = 2;
    }
    // Finding devices chooses the ones to program by this same test.
    if (TypeCodeAccepted(expected, fourByteForm, state_.typeReply, shown)) return;
    if (run_.progress != nullptr)
      run_.progress->OnTypeRejected(
          QByteArray(reinterpret_cast<const char*>(state_.typeReply), shown));
    log_.AddInfoLine(Msg(27) + QLatin1Char(' ') + CodeText(state_.typeReply, shown));
    EndRunIf(!run_.serviceOverride, failureCode);
  }

  void SwitchToBoot() {
    EnterStage(TRunStage::BootSwitch);
    state_.rawReplyMode = false;
    EndRunIf(!Acknowledged(ExchangeFixed(BootSwitchFrame, sizeof BootSwitchFrame)),
             RunBootSwitchRefused);
  }

  void Reconnect() {
    EnterStage(TRunStage::Reconnecting);
    transport_.CloseTransport();
    PumpingDelay(run_.stop, run_.timings.closeWaitMs);
    transport_.ReopenTransport();
    log_.AddInfoLine(Msg(31));
    PumpingDelay(run_.stop, run_.timings.openWaitMs);
  }

  // In acknowledge mode an exchange gives only Acknowledged, Refused or
  // Failed, so "not acknowledged" is "a result below 1".
  void Greet() {
    EnterStage(TRunStage::Greeting);
    state_.rawReplyMode = false;
    log_.AddInfoLine(Msg(32));
    EndRunIf(!Acknowledged(ExchangeFixed(GreetingFrame, sizeof GreetingFrame)), RunGreetingRefused);
  }

  void AnnounceSize() {
    EnterStage(TRunStage::SizeAnnouncement);
    log_.AddInfoLine(Msg(33));
    const int count = BuildSizeFrame(buffer_.data(), quint32(image_.size()));
    EndRunIf(!Acknowledged(Exchange(buffer_.data(), count)), RunSizeRefused);
  }

  // Offsets are 64-bit: an image may come close to 4 GiB, past what an int can address.
  void SendBlocks() {
    EnterStage(TRunStage::Blocks);
    const qsizetype full = image_.size() / BlockSize;
    for (qsizetype i = 0; i < full; ++i)
      SendBlock(i * BlockSize, BlockSize, RunBlockHeaderRefused, RunBlockRefused);
    const int rest = int(image_.size() % BlockSize);
    if (rest != 0) SendBlock(full * BlockSize, rest, RunLastHeaderRefused, RunLastBlockRefused);
  }

  void SendBlock(qsizetype offset, int length, int headerCode, int blockCode) {
    int count = BuildBlockHeader(buffer_.data(), length);
    EndRunIf(!Acknowledged(Exchange(buffer_.data(), count)), headerCode);
    const auto* block = reinterpret_cast<const quint8*>(image_.constData()) + offset;
    count = BuildBlockFrame(buffer_.data(), block, length);
    const TExchangeResult r = Exchange(buffer_.data(), count);
    log_.AddProgressDot();
    EndRunIf(!Acknowledged(r), blockCode);
    if (run_.progress != nullptr) run_.progress->OnBlockAcknowledged(length);
  }

  const TProcedureRun& run_;
  IRunLog& log_;
  IProgrammingTransport& transport_;
  const QByteArray image_ = run_.image;  // the run's own reference to the bytes
  TProtocolState state_;                 // fresh for every run
  TRunStage stage_ = TRunStage::TypeQuery;
  std::vector<quint8> buffer_;
};

}  // namespace

int RunProgrammingProcedure(const TProcedureRun& run) {
  TProcedure procedure(run);
  try {
    procedure.Run();
    return RunSucceeded;
  } catch (const TRunEnded& ended) {
    return ended.code;
  } catch (const TRunStopped&) {
    return RunStoppedByUser;
  } catch (const std::exception& e) {
    if (run.progress != nullptr) run.progress->OnPlatformError(e);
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
  const bool loaded = host.LoadFirmwareImageForRun();
  // A stop asked for during the check ended it early: the run is started
  // all the same and ends stopped before it sends anything (its stop is
  // still wanted), so it is reported and recorded as every stopped run is.
  if (!loaded && FirmwareImage.LoadStopped) return true;
  if (!loaded && !serviceOverride) {
    host.ShowError(Msg(6));
    return false;
  }
  if (FirmwareImage.Bytes.isEmpty()) {
    host.ShowError(Msg(9));
    return false;
  }
  return true;
}

bool ProgrammingRunActive() { return runActive.load(); }

TRunGuard::TRunGuard() : acquired_(!runActive.exchange(true)) {}

TRunGuard::~TRunGuard() { Release(); }

TRunGuard::TRunGuard(TRunGuard&& other) noexcept : acquired_(other.acquired_) {
  other.acquired_ = false;
}

TRunGuard& TRunGuard::operator=(TRunGuard&& other) noexcept {
  if (this != &other) {
    Release();
    acquired_ = other.acquired_;
    other.acquired_ = false;
  }
  return *this;
}

void TRunGuard::Release() {
  if (acquired_) runActive.store(false);
  acquired_ = false;
}
