// The device side as untrusted input: a whole programming run against a
// transport whose every answer, and whether it comes in time at all, is
// chosen by the input. The run must end with one of its run codes, send no
// more frames than the image needs, never pass a rejected type without the
// service override, and succeed only when every block went out whole.
//
// Built on the procedure's transport interface (IProgrammingTransport), the
// reply reading shared by both exchanges (InterpretReply), the process-wide
// protocol and firmware state, and the frame builders' formats.

#include <fuzzer/FuzzedDataProvider.h>

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/ui_ports.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "fuzz_support.h"
#include "lang/ulngstrings.h"
#include "programming/exchange.h"
#include "programming/frames.h"
#include "programming/procedure.h"
#include "programming/protocol_state.h"

namespace {

using TFrame = std::vector<quint8>;

class TLog : public IRunLog, public IEventPump {
 public:
  QStringList Lines;
  void AddInfoLine(const QString& line) override { Lines << line; }
  void AddProgressDot() override { Lines << QStringLiteral("."); }
  void ProcessPendingEvents() override {}
};

// What a device can do with one frame, as the exchange reports it.
enum class TOutcome { Reply, NotWritten, NoReply, Raises };

class TFuzzTransport : public IProgrammingTransport {
 public:
  TFuzzTransport(FuzzedDataProvider& input, IRunLog& log)
      : input_(input), log_(log), stopsOnUnwritten_(input.ConsumeBool()) {}

  std::vector<TFrame> Sent;
  std::vector<bool> SentRaw;
  quint8 TypeQueryReply[2] = {0, 0};
  bool TypeQueryAnswered = false;

  int Exchange(const quint8* frame, int count) override {
    Sent.emplace_back(frame, frame + count);
    SentRaw.push_back(RawReplyMode);
    switch (input_.PickValueInArray(
        {TOutcome::Reply, TOutcome::NotWritten, TOutcome::NoReply, TOutcome::Raises})) {
      case TOutcome::Reply: {
        const quint8 reply[2] = {input_.ConsumeIntegral<quint8>(),
                                 input_.ConsumeIntegral<quint8>()};
        if (RawReplyMode && Sent.size() == 1) {
          std::copy(reply, reply + 2, TypeQueryReply);
          TypeQueryAnswered = true;
        }
        return InterpretReply(log_, reply);
      }
      case TOutcome::NotWritten:
        log_.AddInfoLine(Msg(12));
        return -1;
      case TOutcome::NoReply:
        if (RawReplyMode) return 2;
        log_.AddInfoLine(Msg(13) + QStringLiteral(" 1"));
        return -1;
      case TOutcome::Raises:
        log_.AddInfoLine(Msg(14));
        return 0;
    }
    return 0;
  }

  bool StopsOnUnwrittenTypeQuery() const override { return stopsOnUnwritten_; }

  // Whatever came of the 4 code bytes: all, some (a transport that reads
  // once), none, or one of the LAN read's run codes.
  int ReadFourByteTypeCode() override {
    const int got = input_.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < got; ++i) TypeReply[i] = input_.ConsumeIntegral<quint8>();
    return input_.PickValueInArray({0, 0, 5, 31, 40});
  }

  void CloseTransport() override {
    if (input_.ConsumeIntegralInRange(0, 15) == 0) throw std::runtime_error("close");
  }
  void ReopenTransport() override {
    if (input_.ConsumeIntegralInRange(0, 15) == 0) throw std::runtime_error("reopen");
  }

 private:
  FuzzedDataProvider& input_;
  IRunLog& log_;
  const bool stopsOnUnwritten_;
};

// Sets the image's type as a load would: a row of the table, or a code no
// row has.
void ChooseExpectedType(FuzzedDataProvider& input) {
  const int row = input.ConsumeIntegralInRange(-1, DeviceTypeCount - 1);
  if (row < 0) {
    for (std::uint8_t& b : ExpectedTypeCode) b = input.ConsumeIntegral<std::uint8_t>();
    ShortTypeCode = input.ConsumeBool();
    return;
  }
  std::copy_n(DeviceTypes[row].Signature, DeviceTypes[row].CodeBytes, ExpectedTypeCode);
  ShortTypeCode = DeviceTypes[row].CodeBytes == 2;
}

// The form is the query reply's; TypeReply holds the code by now.
bool TypeAccepted(const quint8 (&queryReply)[2]) {
  if (queryReply[0] == 0x01 && queryReply[1] == 0x00)
    return !ShortTypeCode && std::memcmp(TypeReply, ExpectedTypeCode, 4) == 0;
  return ShortTypeCode && std::memcmp(TypeReply, ExpectedTypeCode, 2) == 0;
}

QByteArray MakeImage(FuzzedDataProvider& input) {
  const int size = input.ConsumeIntegralInRange(1, 3 * BlockSize + 17);
  std::uint32_t seed = input.ConsumeIntegral<std::uint32_t>();
  QByteArray image(size, Qt::Uninitialized);
  for (char& b : image) b = char((seed = seed * 1103515245u + 12345u) >> 24);
  return image;
}

// The image as the block frames carried it; checks each frame's own checksum.
QByteArray ImageFromBlocks(const std::vector<TFrame>& sent, std::size_t first) {
  QByteArray image;
  for (std::size_t k = first; k + 1 < sent.size(); k += 2) {
    const TFrame& header = sent[k];
    const TFrame& block = sent[k + 1];
    FUZZ_CHECK(header.size() == 3 && (header[0] ^ header[1]) == header[2]);
    const int length = header[0] << 8 | header[1];
    FUZZ_CHECK(int(block.size()) == length + 4);
    const quint32 sum = BlockChecksum(block.data(), length);
    FUZZ_CHECK(block[length] == quint8(sum >> 24) && block[length + 3] == quint8(sum));
    image.append(reinterpret_cast<const char*>(block.data()), length);
  }
  return image;
}

const std::set<int> kRunCodes = {
    RunSucceeded,           RunFourByteTypeRejected,   RunFourByteTypeNoData,
    RunTypeQueryNotWritten, RunTwoByteTypeRejected,    RunBootSwitchRefused,
    RunBlockHeaderRefused,  RunBlockRefused,           RunLastHeaderRefused,
    RunLastBlockRefused,    RunFourByteTypeIncomplete, RunFourByteTypeShort,
    RunSizeRefused,         RunGreetingRefused,        RunPlatformError};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // A run starts from whatever the one before it left.
  RawReplyMode = input.ConsumeBool();
  for (int i = 0; i < 4; ++i) TypeReply[i] = input.ConsumeIntegral<quint8>();
  ChooseExpectedType(input);
  const bool serviceOverride = input.ConsumeBool();
  const QByteArray image = MakeImage(input);
  const TProcedureTimings timings{input.ConsumeIntegralInRange<quint32>(0, 2),
                                  input.ConsumeIntegralInRange<quint32>(0, 2)};
  TLog log;
  TFuzzTransport transport(input, log);

  const int code = RunProgrammingProcedure(log, log, transport, image, serviceOverride, timings);

  FUZZ_CHECK(kRunCodes.count(code) == 1);
  const std::size_t blocks = std::size_t((image.size() + BlockSize - 1) / BlockSize);
  FUZZ_CHECK(transport.Sent.size() <= 4 + 2 * blocks);
  FUZZ_CHECK(transport.SentRaw.front());
  // The boot switch went out: the type test passed, or the override let it.
  const TFrame bootSwitch(BootSwitchFrame, BootSwitchFrame + sizeof BootSwitchFrame);
  const bool switched = transport.Sent.size() > 1 && transport.Sent[1] == bootSwitch;
  if (switched)
    FUZZ_CHECK(transport.TypeQueryAnswered &&
               (serviceOverride || TypeAccepted(transport.TypeQueryReply)));
  if (code == RunSucceeded) {
    const std::size_t firstBlock = switched ? 4 : 3;
    FUZZ_CHECK(transport.Sent.size() == firstBlock + 2 * blocks);
    FUZZ_CHECK(ImageFromBlocks(transport.Sent, firstBlock) == image);
  }
  LogRunEnd(log, code);
  FUZZ_CHECK(code == RunSucceeded ||
             log.Lines.back().endsWith(QStringLiteral(" #") + QString::number(code)));
  return 0;
}
