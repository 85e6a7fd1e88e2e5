/*
 * Runs the programming procedure without a socket: a scripted transport records each frame and
 * answers with the next step of its script. Replies pass through the program's own InterpretReply,
 * so the log lines compared here are real ones. The run returns 0 when the image is through,
 * otherwise a code that tells where it ended. Further tests compare the frames byte by byte, check
 * that the image is cut into blocks at the right offsets, even past 2 GiB, and that runs do not
 * nest.
 */
#include "programming/procedure.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "english_messages.h"
#include "fake_log.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "links/stop_signal.h"
#include "programming/exchange.h"
#include "programming/frames.h"
#include "programming/protocol_state.h"
#include "support/images.h"
#include "support/run_texts.h"

namespace {

using Bytes = std::vector<quint8>;

// What the device does with one frame. Replies go through the real reply
// reading, so the lines they log are the program's own.
struct TStep {
  // The initialisers make a default step a reply of AA AA, which is what Ack returns.
  enum Kind { Reply, NotWritten, NoReply, Raises } kind = Reply;
  quint8 reply[2] = {0xAA, 0xAA};
};

TStep Ack() { return {}; }
TStep Reply(quint8 a, quint8 b) { return {TStep::Reply, {a, b}}; }
TStep LoneByte(quint8 a) { return Reply(a, 0x00); }  // a read that got only one byte
TStep NotWritten() { return {TStep::NotWritten, {}}; }
TStep NoReply() { return {TStep::NoReply, {}}; }
TStep Raises() { return {TStep::Raises, {}}; }

struct TSentFrame {
  Bytes bytes;
  // The mode at the moment the frame went out, since the procedure changes it during the run.
  bool raw;
};

using R = TExchangeResult;

class ScriptedTransport : public IProgrammingTransport {
 public:
  // The log is kept by reference and must be the one the run writes to, so that the lines of both
  // appear in one order.
  ScriptedTransport(IRunLog& log, std::vector<TStep> script)
      : log_(log), script_(script.begin(), script.end()) {}

  std::vector<TSentFrame> sent;
  QStringList transportCalls;
  // What ReadFourByteTypeCode returns: 0 for a read that went well, otherwise the code the run is
  // to end with.
  int fourByteResult = 0;
  Bytes fourByteCode;  // the bytes the 4-byte read brings, as many as came
  bool fourByteThrows = false;
  bool reopenThrows = false;
  // Decides what an unwritten type query does: true ends the run with code 3, false lets it go on
  // to the greeting.
  bool stopsOnUnwritten = true;
  std::function<void()> onExchange;  // what happens while a frame is out
  std::function<void()> onClose, onReopen;

  // Records the frame, then calls the hook, then answers. The order matters to the hooks: they can
  // look at the current frame in sent.back(), and what they change no longer affects the recorded
  // copy.
  TExchangeResult Exchange(TProtocolState& state, const quint8* frame, int count) override {
    sent.push_back({Bytes(frame, frame + count), state.rawReplyMode});
    if (onExchange) onExchange();
    // An empty script acknowledges, so a test lists only the steps up to the one it is about. Each
    // script still begins with an answer to the type query, because an AA AA in raw mode would be
    // stored as a 2-byte type code.
    const TStep step = script_.empty() ? Ack() : script_.front();
    if (!script_.empty()) script_.pop_front();
    switch (step.kind) {
      case TStep::Reply:
        return InterpretReply(log_, state, step.reply);
      case TStep::NotWritten:
        log_.AddInfoLine(Msg(12));
        return R::Failed;
      case TStep::NoReply:
        // A device that leaves the type query unanswered is an expected case and logs nothing;
        // silence after any other frame is an error.
        if (state.rawReplyMode) return R::NoTypeReply;
        log_.AddInfoLine(Msg(13) + " 1");
        return R::Failed;
      case TStep::Raises:
        log_.AddInfoLine(Msg(14));
        return R::Refused;
    }
    return R::Refused;
  }

  bool StopsOnUnwrittenTypeQuery() const override { return stopsOnUnwritten; }

  // Logs nothing itself, so the cases with codes 5, 31 and 40 expect no timeout line here. The
  // count goes into typeCodeBytes, and bytes that did not come are left as they were. A script
  // must not give more bytes than typeReply holds.
  int ReadFourByteTypeCode(TProtocolState& state) override {
    transportCalls << "read code";
    if (fourByteThrows) throw std::runtime_error("link gone");
    std::copy(fourByteCode.begin(), fourByteCode.end(), state.typeReply);
    state.typeCodeBytes = int(fourByteCode.size());
    return fourByteResult;
  }

  void CloseTransport() override {
    transportCalls << "close";
    if (onClose) onClose();
  }

  void ReopenTransport() override {
    transportCalls << "reopen";
    // The call is recorded and the hook run before the throw, so a failed reopening shows up in
    // transportCalls as well.
    if (onReopen) onReopen();
    if (reopenThrows) throw std::runtime_error("nothing listens");
  }

 private:
  IRunLog& log_;
  std::deque<TStep> script_;
};

QByteArray Image(int size) { return PatternImage(size, 31, 7); }

Bytes AsBytes(const char* text) { return Bytes(text, text + std::strlen(text)); }

const QString Checking = "Checking the device firmware...";
const QString Switching = "Switching to BOOT mode...";
const QString Connecting = "Connecting to bootloader...";
const QString Sending = "Sending data...";

class ProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseEnglishMessages();
    ExpectLongCode("ABCD");
  }
  void TearDown() override { ResetMessageCatalogue(); }

  void ExpectLongCode(const char* code) {
    // Clears shortForm too, which an earlier case of the same table may have set.
    expected = {};
    std::memcpy(expected.code.data(), code, 4);
  }
  // Only two bytes are set; the other two stay zero from the reset.
  void ExpectShortCode(const char* code) {
    expected = {};
    std::memcpy(expected.code.data(), code, 2);
    expected.shortForm = true;
  }

  // The default timings of zero take the waits around the reconnection out of the tests that are
  // not about them.
  int Run(IProgrammingTransport& transport, const QByteArray& image, bool serviceOverride = false,
          TProcedureTimings timings = {0, 0}, const TStopSignal* stop = nullptr) {
    return RunProgrammingProcedure(
        {log, transport, image, expected, serviceOverride, timings, stop, nullptr});
  }

  FakeLog log;
  TExpectedType expected;
};

struct TRunCase {
  const char* name;
  std::vector<TStep> script;
  int fourByteResult;
  const char* fourByteCode;
  bool shortType;  // the file is of a 2-byte type "AB", otherwise of "ABCD"
  bool override;
  int expectedCode;
  QStringList expectedLines;
  int expectedFrames;
};

TEST_F(ProcedureTest, EveryWayARunEnds) {
  // Image of 5000 bytes: the type query, the boot switch, the greeting, the
  // size, then a header and a frame for the full block and for the last one.
  const TRunCase cases[] = {
      {"4-byte code accepted",
       {Reply(1, 0)},
       0,
       "ABCD",
       false,
       false,
       0,
       {Checking, Switching, Connecting, Sending, ".."},
       8},
      {"2-byte code accepted",
       {Reply('A', 'B')},
       0,
       "",
       true,
       false,
       0,
       {Checking, Switching, Connecting, Sending, ".."},
       8},
      {"no reply to the type query",
       {NoReply()},
       0,
       "",
       false,
       false,
       0,
       {Checking, Connecting, Sending, ".."},
       7},
      {"type query not written",
       {NotWritten()},
       0,
       "",
       false,
       false,
       3,
       {Checking, "Sending data timeout"},
       1},
      {"4-byte code rejected",
       {Reply(1, 0)},
       0,
       "VQN1",
       false,
       false,
       4,
       {Checking, "! INVALID DEVICE TYPE ! VQN1"},
       1},
      {"4-byte form for a file of a 2-byte type",
       {Reply(1, 0)},
       0,
       "ABCD",
       true,
       false,
       4,
       {Checking, "! INVALID DEVICE TYPE ! ABCD"},
       1},
      {"no code bytes after 01 00", {Reply(1, 0)}, 5, "", false, false, 5, {Checking}, 1},
      {"code bytes stop coming", {Reply(1, 0)}, 31, "", false, false, 31, {Checking}, 1},
      {"code still short", {Reply(1, 0)}, 40, "", false, false, 40, {Checking}, 1},
      {"2-byte code rejected",
       {Reply('X', 'Y')},
       0,
       "",
       true,
       false,
       6,
       {Checking, "! INVALID DEVICE TYPE ! XY"},
       1},
      {"2-byte form for a file of a 4-byte type",
       {Reply('A', 'B')},
       0,
       "",
       false,
       false,
       6,
       {Checking, "! INVALID DEVICE TYPE ! AB"},
       1},
      {"2-byte code with a zero byte",
       {Reply('X', 0)},
       0,
       "",
       true,
       false,
       6,
       {Checking, "! INVALID DEVICE TYPE ! X"},
       1},
      {"rejected 4-byte code with the override",
       {Reply(1, 0)},
       0,
       "VQN1",
       false,
       true,
       0,
       {Checking, "! INVALID DEVICE TYPE ! VQN1", Switching, Connecting, Sending, ".."},
       8},
      {"rejected 2-byte code with the override",
       {Reply('X', 'Y')},
       0,
       "",
       true,
       true,
       0,
       {Checking, "! INVALID DEVICE TYPE ! XY", Switching, Connecting, Sending, ".."},
       8},
      {"boot switch refused",
       {Reply('A', 'B'), Reply(0xCC, 0xCC)},
       0,
       "",
       true,
       false,
       7,
       {Checking, "CRC Error!"},
       2},
      {"boot switch unanswered",
       {Reply('A', 'B'), NoReply()},
       0,
       "",
       true,
       false,
       7,
       {Checking, "Receiving data timeout 1"},
       2},
      {"greeting refused",
       {NoReply(), Reply(0xCC, 0xCC)},
       0,
       "",
       false,
       false,
       101,
       {Checking, Connecting, "CRC Error!"},
       2},
      {"greeting hits a transport error",
       {NoReply(), Raises()},
       0,
       "",
       false,
       false,
       101,
       {Checking, Connecting, "Connection error - exception!"},
       2},
      {"size refused",
       {NoReply(), Ack(), Reply(0xFE, 0xFE)},
       0,
       "",
       false,
       false,
       100,
       {Checking, Connecting, Sending, "Value out of range"},
       3},
      {"block header answered by a lone AA",
       {NoReply(), Ack(), Ack(), LoneByte(0xAA)},
       0,
       "",
       false,
       false,
       8,
       {Checking, Connecting, Sending, "Unknown error! 170 0"},
       4},
      {"block refused",
       {NoReply(), Ack(), Ack(), Ack(), Reply(0xFE, 0xFE)},
       0,
       "",
       false,
       false,
       9,
       {Checking, Connecting, Sending, "Value out of range", "."},
       5},
      {"last header refused",
       {NoReply(), Ack(), Ack(), Ack(), Ack(), Reply(0x65, 0x65)},
       0,
       "",
       false,
       false,
       10,
       {Checking, Connecting, Sending, ".", "FLASH memory error"},
       6},
      {"last block unanswered",
       {NoReply(), Ack(), Ack(), Ack(), Ack(), Ack(), NoReply()},
       0,
       "",
       false,
       false,
       11,
       {Checking, Connecting, Sending, ".", "Receiving data timeout 1", "."},
       7},
      {"last block unknown reply",
       {NoReply(), Ack(), Ack(), Ack(), Ack(), Ack(), Reply(0x11, 0x22)},
       0,
       "",
       false,
       false,
       11,
       {Checking, Connecting, Sending, ".", "Unknown error! 17 34", "."},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    if (c.shortType)
      ExpectShortCode("AB");
    else
      ExpectLongCode("ABCD");
    // The code bytes are used only where the script answers 01 00; any other reply is itself the
    // 2-byte code.
    ScriptedTransport transport(log, c.script);
    transport.fourByteResult = c.fourByteResult;
    transport.fourByteCode = AsBytes(c.fourByteCode);
    EXPECT_EQ(Run(transport, Image(5000), c.override), c.expectedCode);
    EXPECT_EQ(log.lines, c.expectedLines);
    EXPECT_EQ(int(transport.sent.size()), c.expectedFrames);
  }
}

TEST_F(ProcedureTest, FramesGoInOrderAndOnlyTheTypeQueryIsRaw) {
  ScriptedTransport transport(log, {Reply(1, 0)});
  transport.fourByteCode = AsBytes("ABCD");
  ASSERT_EQ(Run(transport, Image(5000)), 0);
  // The size frame holds the size in four bytes, high byte first, and a check byte: 5000 is
  // 0x1388, and 0x13 + 0x88 = 0x9B. A block header does the same with two bytes: 4096 is 0x1000,
  // so 10 00 10.
  const std::vector<Bytes> heads = {AsBytes("ChAnGe"),
                                    AsBytes("StArT"),
                                    AsBytes("BoOt"),
                                    {0x00, 0x00, 0x13, 0x88, 0x9B},
                                    {0x10, 0x00, 0x10}};
  ASSERT_EQ(transport.sent.size(), 8u);
  for (size_t i = 0; i < transport.sent.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < heads.size()) EXPECT_EQ(transport.sent[i].bytes, heads[i]);
    // Raw mode must end with the type query, or the later acknowledgements would be stored as type
    // replies and not judged.
    EXPECT_EQ(transport.sent[i].raw, i == 0);
  }
  // Frame 5 is the full block, so 6 is the header of the last one: 5000 - 4096 = 904 = 0x0388, and
  // 0x03 + 0x88 = 0x8B.
  EXPECT_EQ(transport.sent[6].bytes, (Bytes{0x03, 0x88, 0x8B}));
  EXPECT_EQ(transport.transportCalls, QStringList({"read code", "close", "reopen"}));
}

TEST_F(ProcedureTest, ReconnectionClosesWaitsReopensLogsAndWaitsAgain) {
  ScriptedTransport transport(log, {Reply(1, 0)});
  transport.fourByteCode = AsBytes("ABCD");
  QElapsedTimer clock;
  clock.start();
  QStringList events;  // what happened, each with the time it happened at
  // The -1 stands for "did not happen": if no greeting is sent, greetedAt keeps it and the second
  // time check fails.
  qint64 closedAt = -1, reopenedAt = -1, greetedAt = -1;
  transport.onExchange = [&] {
    if (transport.sent.back().bytes == AsBytes("BoOt")) greetedAt = clock.elapsed();
  };
  log.onLine = [&](const QString& line) {
    // Each line is stored with the transport calls made so far, which fixes the order of logging
    // and reconnecting in one comparison.
    events << QString("%1 after %2").arg(line, transport.transportCalls.join(", "));
  };
  const auto stamp = [&](qint64& at) { at = clock.elapsed(); };
  transport.onClose = [&] { stamp(closedAt); };
  transport.onReopen = [&] { stamp(reopenedAt); };
  // The first wait lies between closing and reopening, the second between reopening and the
  // greeting.
  ASSERT_EQ(Run(transport, Image(100), false, {60, 90}), 0);
  // Closed, 60 ms, reopened, "Switching..." logged, 90 ms, the greeting.
  EXPECT_GE(reopenedAt - closedAt, 60);
  EXPECT_GE(greetedAt - reopenedAt, 90);
  EXPECT_EQ(events.mid(0, 2), QStringList({"Checking the device firmware... after ",
                                           "Switching to BOOT mode... after read code, close, "
                                           "reopen"}));
}

TEST_F(ProcedureTest, ErrorsOutsideAnExchangeEndTheRunWith999) {
  struct Case {
    const char* name;
    bool fourByteThrows;
    bool reopenThrows;
    QStringList lines;
    int frames;
  } cases[] = {
      {"reopening fails", false, true, {Checking}, 2},
      {"reading the 4-byte code fails", true, false, {Checking}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    ScriptedTransport transport(log, {Reply(1, 0)});
    transport.fourByteCode = AsBytes("ABCD");
    transport.fourByteThrows = c.fourByteThrows;
    transport.reopenThrows = c.reopenThrows;
    // The transport throws a plain std::runtime_error here, and the procedure turns it into a code
    // instead of letting it out.
    EXPECT_EQ(Run(transport, Image(5000)), 999);
    EXPECT_EQ(log.lines, c.lines);
    EXPECT_EQ(int(transport.sent.size()), c.frames);
  }
}

TEST_F(ProcedureTest, UnwrittenTypeQueryOnATransportThatGoesOn) {
  ScriptedTransport transport(log, {NotWritten()});
  transport.stopsOnUnwritten = false;
  EXPECT_EQ(Run(transport, Image(100)), 0);
  EXPECT_EQ(log.lines, QStringList({Checking, "Sending data timeout", Connecting, Sending, "."}));
  // The run goes on as if the device had not replied: the greeting follows at once, with no boot
  // switch between.
  EXPECT_EQ(transport.sent[1].bytes, AsBytes("BoOt"));
}

TEST_F(ProcedureTest, EachRunStartsFromAFreshProtocolState) {
  // A 4-byte device first, then a 2-byte one: the second run's line shows only
  // its own 2 bytes, and nothing of the first code decides its type test.
  ScriptedTransport first(log, {Reply(1, 0)});
  first.fourByteCode = AsBytes("VQN1");
  EXPECT_EQ(Run(first, Image(100)), 4);
  // Switches the expected type to the short form, so the second run must be judged by the two
  // bytes of its own reply.
  ExpectShortCode("AB");
  log.lines.clear();
  ScriptedTransport second(log, {Reply('X', 'Y')});
  EXPECT_EQ(Run(second, Image(100)), 6);
  EXPECT_EQ(log.lines, QStringList({Checking, "! INVALID DEVICE TYPE ! XY"}));
}

TEST_F(ProcedureTest, FourByteCodeThatDidNotComeWholeIsRejectedWithWhatCame) {
  struct Case {
    const char* name;
    const char* expectedCode;
    Bytes came;
    bool override;
    int code;
    QStringList lines;
  } cases[] = {
      // Zeros where nothing came would match a code that ends in a zero byte.
      {"3 of GT2 and a zero byte",
       "GT2",
       {'G', 'T', '2'},
       false,
       4,
       {Checking, "! INVALID DEVICE TYPE ! GT2"}},
      {"2 of VQN1", "VQN1", AsBytes("VQ"), false, 4, {Checking, "! INVALID DEVICE TYPE ! VQ"}},
      {"nothing", "VQN1", {}, false, 4, {Checking, "! INVALID DEVICE TYPE ! "}},
      {"2 of VQN1 with the override",
       "VQN1",
       AsBytes("VQ"),
       true,
       0,
       {Checking, "! INVALID DEVICE TYPE ! VQ", Switching, Connecting, Sending, "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    expected = {};
    // Copies the letters alone: "GT2" fills three bytes and the fourth stays 0, the very value
    // that a byte which never came would seem to have.
    std::memcpy(expected.code.data(), c.expectedCode, std::strlen(c.expectedCode));
    // fourByteResult stays 0, so the read reports success although bytes are missing. Only the
    // count in typeCodeBytes tells the procedure that the code is short.
    ScriptedTransport transport(log, {Reply(1, 0)});
    transport.fourByteCode = c.came;
    EXPECT_EQ(Run(transport, Image(100), c.override), c.code);
    EXPECT_EQ(log.lines, c.lines);
  }
}

TEST_F(ProcedureTest, TypeTestComparesTheCodeInOrder) {
  ScriptedTransport transport(log, {Reply(1, 0)});
  // The same four letters as the expected "ABCD" with two swapped, which a comparison that ignored
  // the order would accept.
  transport.fourByteCode = AsBytes("ABDC");
  EXPECT_EQ(Run(transport, Image(100)), 4);
}

// A device whose code differs from the image's in any single byte is of
// another type: the run ends at the type test and sends it nothing more.
TEST_F(ProcedureTest, CodeOneByteOffInAnyPlaceIsRejected) {
  struct TFormCase {
    const char* code;
    int rejected;  // the run's code for a rejected type of this form
  } forms[] = {{"ABCD", 4}, {"AB", 6}};
  for (const TFormCase& form : forms) {
    const int bytes = int(std::strlen(form.code));
    for (int at = -1; at < bytes; ++at) {  // -1: the code as the image has it
      Bytes code = AsBytes(form.code);
      // Flips the lowest bit, the smallest change a byte can have: 'A' (0x41) becomes '@' (0x40).
      if (at >= 0) code[size_t(at)] ^= 0x01;
      SCOPED_TRACE(std::string(form.code) + ", byte " + std::to_string(at) + " differs");
      if (bytes == 4)
        ExpectLongCode(form.code);
      else
        ExpectShortCode(form.code);
      log.lines.clear();
      // A 4-byte device answers 01 00 and sends its code afterwards; a 2-byte device gives the
      // code as the reply itself.
      ScriptedTransport transport(log, {bytes == 4 ? Reply(1, 0) : Reply(code[0], code[1])});
      if (bytes == 4) transport.fourByteCode = code;
      const int result = Run(transport, Image(100));
      // The unchanged code must go through, which shows that the rejections below come from the
      // one changed byte.
      if (at < 0) {
        EXPECT_EQ(result, 0);
        continue;
      }
      EXPECT_EQ(result, form.rejected);
      const QString shown = QString::fromLatin1(reinterpret_cast<const char*>(code.data()), bytes);
      EXPECT_EQ(log.lines, QStringList({Checking, "! INVALID DEVICE TYPE ! " + shown}));
      EXPECT_EQ(transport.sent.size(), 1u);  // the type query alone
    }
  }
}

struct TBlockCase {
  int size;
  Bytes sizeFrame;
  std::vector<int> blockLengths;  // data bytes of each block, headers derived
  Bytes lastHeader;
};

TEST_F(ProcedureTest, ImageGoesInUnpaddedBlocks) {
  // The sizes lie around the block length: 4096 gives one full block and no empty one after it,
  // 4097 leaves a last block of a single byte, and 11 never fills a block. The last header carries
  // the true length, 10000 - 2 * 4096 = 1808 = 0x0710, since nothing is padded.
  const TBlockCase cases[] = {
      {4096, {0x00, 0x00, 0x10, 0x00, 0x10}, {4096}, {0x10, 0x00, 0x10}},
      {4097, {0x00, 0x00, 0x10, 0x01, 0x11}, {4096, 1}, {0x00, 0x01, 0x01}},
      {10000, {0x00, 0x00, 0x27, 0x10, 0x37}, {4096, 4096, 1808}, {0x07, 0x10, 0x17}},
      {11, {0x00, 0x00, 0x00, 0x0B, 0x0B}, {11}, {0x00, 0x0B, 0x0B}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    log.lines.clear();
    ScriptedTransport transport(log, {NoReply()});
    const QByteArray image = Image(c.size);
    ASSERT_EQ(Run(transport, image), 0);
    // The unanswered type query leaves out the boot switch, so three frames (query, greeting,
    // size) come before the blocks.
    ASSERT_EQ(transport.sent.size(), 3 + 2 * c.blockLengths.size());
    EXPECT_EQ(transport.sent[2].bytes, c.sizeFrame);
    int offset = 0;
    for (size_t b = 0; b < c.blockLengths.size(); ++b) {
      const int length = c.blockLengths[b];
      const auto* data = reinterpret_cast<const quint8*>(image.constData()) + offset;
      Bytes expected(data, data + length);
      const quint32 sum = BlockChecksum(data, length);
      // The checksum follows the data as four bytes, high byte first, so a block frame is four
      // bytes longer than its data.
      for (int shift : {24, 16, 8, 0}) expected.push_back(quint8(sum >> shift));
      // Block b has its header at 3 + 2b and its data in the frame after that.
      EXPECT_EQ(transport.sent[3 + 2 * b + 1].bytes, expected) << "block " << b;
      offset += length;
    }
    EXPECT_EQ(transport.sent[transport.sent.size() - 2].bytes, c.lastHeader);
    EXPECT_EQ(log.lines.last(), QString(int(c.blockLengths.size()), QChar('.')));
  }
}

TEST_F(ProcedureTest, LastByteFrameOf4097ByteImage) {
  ScriptedTransport transport(log, {NoReply()});
  const QByteArray image = Image(4097);
  ASSERT_EQ(Run(transport, image), 0);
  const quint8 b = quint8(image[4096]);
  // The checksum of a single byte is the byte itself. Written out here, it checks the frame
  // without calling BlockChecksum, on which the test above relies.
  EXPECT_EQ(transport.sent.back().bytes, (Bytes{b, 0, 0, 0, b}));
}

// Acknowledges every frame and keeps only the frames the test asks about, so
// that an image of gigabytes can go through without being copied.
class CountingTransport : public IProgrammingTransport {
 public:
  // The numbers count frames from 0, in the order they are sent.
  explicit CountingTransport(std::vector<std::size_t> kept) : kept_(std::move(kept)) {}

  std::map<std::size_t, Bytes> frames;
  std::size_t count = 0;

  TExchangeResult Exchange(TProtocolState& state, const quint8* frame, int length) override {
    if (std::find(kept_.begin(), kept_.end(), count) != kept_.end())
      frames[count] = Bytes(frame, frame + length);
    ++count;
    // The type query gets no reply, so the run goes straight to the greeting and neither reads a
    // code nor reconnects.
    return state.rawReplyMode ? R::NoTypeReply : R::Acknowledged;
  }
  bool StopsOnUnwrittenTypeQuery() const override { return true; }
  int ReadFourByteTypeCode(TProtocolState&) override { return 0; }
  void CloseTransport() override {}
  void ReopenTransport() override {}

 private:
  std::vector<std::size_t> kept_;
};

TEST_F(ProcedureTest, BlocksPastTwoGibibytesComeFromTheirOwnOffsets) {
  // Loading takes images up to 4 GiB - 1. Anonymous memory reads as zeros
  // without being backed, so the test costs time rather than memory.
  constexpr qsizetype firstHighBlock = qsizetype(1) << 31;
  // One full block and one of 3 bytes start at or past 2^31, where an offset held in a signed
  // 32-bit integer would no longer fit.
  constexpr qsizetype size = firstHighBlock + 4096 + 3;
  void* memory = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) GTEST_SKIP() << "no address space for a 2 GiB image";
  ::madvise(memory, size_t(size), MADV_HUGEPAGE);  // fewer page faults where offered
  auto* bytes = static_cast<char*>(memory);
  const QByteArray marker = Image(4096 + 3);
  // Only these bytes are written. All blocks before them are zeros, so a block taken from a wrong,
  // lower offset would differ from the marker.
  std::memcpy(bytes + firstHighBlock, marker.constData(), size_t(marker.size()));
  // fromRawData does not copy, so the mapping has to last until Run has returned. After the
  // unmapping, image may no longer be read; the checks below use marker and the kept frames.
  const QByteArray image = QByteArray::fromRawData(bytes, size);

  // Frames: type query, greeting, size, then a header and a frame per block.
  const std::size_t highBlockFrame = 3 + 2 * std::size_t(firstHighBlock / 4096) + 1;
  CountingTransport transport({2, highBlockFrame, highBlockFrame + 2});
  const int code = Run(transport, image);
  ::munmap(memory, size_t(size));

  ASSERT_EQ(code, 0);
  EXPECT_EQ(transport.frames[2], (Bytes{0x80, 0x00, 0x10, 0x03, 0x93}));
  // 4096 and 3 data bytes with four checksum bytes each. These are ASSERTs because the iterators
  // below would run past a shorter frame.
  ASSERT_EQ(transport.frames[highBlockFrame].size(), 4100u);
  ASSERT_EQ(transport.frames[highBlockFrame + 2].size(), 7u);
  const auto* mark = reinterpret_cast<const quint8*>(marker.constData());
  EXPECT_EQ(Bytes(transport.frames[highBlockFrame].begin(),
                  transport.frames[highBlockFrame].begin() + 4096),
            Bytes(mark, mark + 4096));
  EXPECT_EQ(Bytes(transport.frames[highBlockFrame + 2].begin(),
                  transport.frames[highBlockFrame + 2].begin() + 3),
            Bytes(mark + 4096, mark + 4099));
}

TEST_F(ProcedureTest, ImageChangedDuringTheRunIsNotWhatIsSent) {
  QByteArray image = Image(5000);
  // Shares its bytes with image until the fill below, which detaches image and leaves these as
  // they were.
  const QByteArray original = image;
  ScriptedTransport transport(log, {Reply(1, 0)});
  transport.fourByteCode = AsBytes("ABCD");
  // A load on the window's thread while the run goes replaces the caller's bytes.
  transport.onExchange = [&] { image.fill('\0'); };
  ASSERT_EQ(Run(transport, image), 0);
  const auto* first = reinterpret_cast<const quint8*>(original.constData());
  // Frame 5 is the first data block. The hook cleared the caller's image as early as the type
  // query, so the pattern can only come from bytes the procedure holds itself.
  EXPECT_EQ(Bytes(transport.sent[5].bytes.begin(), transport.sent[5].bytes.begin() + 4096),
            Bytes(first, first + 4096));
}

TEST_F(ProcedureTest, RunEndLines) {
  LogRunStart(log);
  LogRunEnd(log, 0);
  LogRunEnd(log, 7);
  // The start logs two lines and each end two more: the banner and the success text for 0, the
  // failure line and the numbered text for any other code.
  EXPECT_EQ(log.lines, QStringList({BannerLine, BannerRuleLine, BannerLine, "Task accomplished",
                                    FailureLine, "Error has occured #7"}));
  // The texts are fetched when logged, so a language switch shows at once.
  SetMsg(2, "Wystąpił błąd");
  LogRunEnd(log, 999);
  EXPECT_EQ(log.lines.last(), QString("Wystąpił błąd #999"));
}

TEST(RunGuardTest, OnlyTheFirstOfNestedRunsProceeds) {
  EXPECT_FALSE(ProgrammingRunActive());
  {
    TRunGuard outer;
    EXPECT_TRUE(outer.Acquired());
    {
      TRunGuard inner;
      EXPECT_FALSE(inner.Acquired());
    }
    // The end of the inner guard must not free what it never acquired: the outer run still counts
    // as active.
    EXPECT_TRUE(ProgrammingRunActive());
  }
  EXPECT_FALSE(ProgrammingRunActive());
}

}  // namespace
