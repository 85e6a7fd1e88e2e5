#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "english_messages.h"
#include "fake_log.h"
#include "lang/ulngstrings.h"
#include "loopback_peer.h"
#include "programming/exchange.h"
#include "programming/protocol_state.h"
#include "programming/pumping_delay.h"
#include "programming/tcp_link.h"

namespace {

constexpr int ShortWaitMs = 300;
// Pauses between the pieces of one reply, well inside and well outside the
// 100 ms in which the next byte still belongs to the same read.
constexpr int WithinGapMs = 10;
constexpr int BeyondGapMs = 250;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

QByteArray TypeReplyBytes(int n) { return QByteArray(reinterpret_cast<const char*>(TypeReply), n); }

class LanExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseEnglishMessages();
    ResetProtocolState();
  }
  void TearDown() override {
    ResetMessageCatalogue();
    ResetProtocolState();
  }

  static TcpLink Connect(const LoopbackPeer& peer, int streamTimeoutMs = ShortWaitMs) {
    return TcpLink("127.0.0.1", peer.Port(), 2000, streamTimeoutMs);
  }

  FakeLog log;
};

struct TReplyCase {
  const char* name;
  bool raw;
  std::function<void(PeerConnection&)> device;  // after it got the frame
  int expectedResult;
  QStringList expectedLines;
};

TEST_F(LanExchangeTest, EachKindOfReply) {
  const auto replies = [](const char* hex) {
    return [hex](PeerConnection& c) {
      c.Send(Hex(hex));
      c.AwaitClose(2000);
    };
  };
  // One byte, then the other after pauseMs, as from a device behind a serial line.
  const auto byteByByte = [](const char* first, const char* second, int pauseMs) {
    return [=](PeerConnection& c) {
      c.Send(Hex(first));
      Pause(pauseMs);
      c.Send(Hex(second));
      c.AwaitClose(2000);
    };
  };
  const auto silent = [](PeerConnection& c) { c.AwaitClose(2000); };
  const auto hangsUp = [](PeerConnection&) {};
  const TReplyCase cases[] = {
      {"acknowledged", false, replies("aaaa"), 1, {}},
      {"acknowledged a byte at a time", false, byteByByte("aa", "aa", WithinGapMs), 1, {}},
      {"lone AA, its partner after the gap",
       false,
       byteByByte("aa", "aa", BeyondGapMs),
       -1,
       {"Unknown error! 170 0"}},
      {"checksum error", false, replies("cccc"), 0, {"CRC Error!"}},
      {"out of range", false, replies("fefe"), 0, {"Value out of range"}},
      {"flash error", false, replies("6565"), 0, {"FLASH memory error"}},
      {"unknown pair", false, replies("1122"), -1, {"Unknown error! 17 34"}},
      {"lone AA", false, replies("aa"), -1, {"Unknown error! 170 0"}},
      {"no reply", false, silent, -1, {"Receiving data timeout 1"}},
      {"connection closed", false, hangsUp, -1, {"Receiving data timeout 2"}},
      {"raw reply", true, replies("0100"), 3, {}},
      {"raw reply a byte at a time", true, byteByByte("01", "00", WithinGapMs), 3, {}},
      {"raw, no reply", true, silent, 2, {}},
      {"raw, connection closed", true, hangsUp, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    std::memcpy(TypeReply, "WXYZ", 4);
    QByteArray frame;
    LoopbackPeer peer({[&](PeerConnection& conn) {
      frame = conn.Receive(6);
      c.device(conn);
    }});
    {
      TcpLink link = Connect(peer);
      RawReplyMode = c.raw;
      const quint8 query[] = {'C', 'h', 'A', 'n', 'G', 'e'};
      EXPECT_EQ(SendCommandOverLan(log, query, 6, link, ShortWaitMs), c.expectedResult);
    }
    peer.Join();
    EXPECT_EQ(frame, QByteArray("ChAnGe"));
    EXPECT_EQ(log.lines, c.expectedLines);
    EXPECT_EQ(TypeReplyBytes(4), c.expectedResult == 3 ? Hex("0100595a") : QByteArray("WXYZ"));
  }
}

TEST_F(LanExchangeTest, FrameNotWrittenWithinTheTimeout) {
  // The peer reads nothing until the exchange is over, so the socket buffers
  // fill long before this frame is out.
  std::promise<void> exchanged;
  std::shared_future<void> done = exchanged.get_future().share();
  LoopbackPeer peer({[done](PeerConnection&) { done.wait_for(std::chrono::seconds(30)); }});
  TcpLink link = Connect(peer, 200);
  const QByteArray huge(32 * 1024 * 1024, 'x');
  const auto* bytes = reinterpret_cast<const quint8*>(huge.constData());
  EXPECT_EQ(SendCommandOverLan(log, bytes, int(huge.size()), link, ShortWaitMs), -1);
  exchanged.set_value();
  EXPECT_EQ(log.lines, QStringList({"Sending data timeout"}));
}

TEST_F(LanExchangeTest, TransportErrorBecomesMessage14) {
  LoopbackPeer peer({[](PeerConnection& c) { c.AwaitClose(2000); }});
  TcpLink link = Connect(peer);
  link.Close();
  const quint8 greeting[] = {'B', 'o', 'O', 't'};
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    log.lines.clear();
    RawReplyMode = raw;
    EXPECT_EQ(SendCommandOverLan(log, greeting, 4, link, ShortWaitMs), 0);
    EXPECT_EQ(log.lines, QStringList({"Connection error - exception!"}));
  }
}

TEST_F(LanExchangeTest, DrainDropsWhatWasWaitingBeforeTheFirstFrame) {
  QByteArray frame;
  LoopbackPeer peer({[&](PeerConnection& c) {
    c.Send(QByteArray(300, '\x01'));  // a greeting of the device's own
    frame = c.Receive(6);
    c.Send(Hex("4142"));
    c.AwaitClose(2000);
  }});
  TcpLink link = Connect(peer, 5000);
  Pause(50);
  DrainIncoming(link, 500, 50, 5000);
  EXPECT_EQ(link.Timeout(), 5000);
  RawReplyMode = true;
  const quint8 query[] = {'C', 'h', 'A', 'n', 'G', 'e'};
  EXPECT_EQ(SendCommandOverLan(log, query, 6, link, 2000), 3);
  EXPECT_EQ(TypeReplyBytes(2), QByteArray("AB"));
  link.Close();
  peer.Join();
  EXPECT_EQ(frame, QByteArray("ChAnGe"));
}

TEST_F(LanExchangeTest, DrainWithNothingWaitingKeepsTheStreamTimeout) {
  LoopbackPeer peer({[](PeerConnection& c) { c.AwaitClose(2000); }});
  TcpLink link = Connect(peer, 5000);
  DrainIncoming(link, 50, 10, 5000);
  EXPECT_EQ(link.Timeout(), 5000);
}

struct TCodeCase {
  const char* name;
  std::function<void(PeerConnection&)> device;
  int expectedCode;
  QStringList expectedLines;
  QByteArray expectedTypeReply;
};

TEST_F(LanExchangeTest, FourByteTypeCode) {
  // Each piece after a pause of its own.
  using TPieces = std::vector<std::pair<int, const char*>>;
  const auto sends = [](TPieces pieces) {
    return [pieces](PeerConnection& c) {
      for (const auto& [pauseMs, piece] : pieces) {
        Pause(pauseMs);
        c.Send(QByteArray(piece));
      }
      c.AwaitClose(2000);
    };
  };
  const int within = WithinGapMs, beyond = BeyondGapMs;
  // TypeReply holds the 01 00 of the type reply and what an earlier run left.
  const QByteArray before = Hex("0100") + "??";
  const TCodeCase cases[] = {
      {"whole code", sends({{0, "VQN1"}}), 0, {}, "VQN1"},
      {"code a byte at a time",
       sends({{0, "V"}, {within, "Q"}, {within, "N"}, {within, "1"}}),
       0,
       {},
       "VQN1"},
      {"code in two pieces", sends({{0, "VQ"}, {beyond, "N1"}}), 0, {}, "VQN1"},
      {"second piece a byte at a time",
       sends({{0, "VQ"}, {beyond, "N"}, {within, "1"}}),
       0,
       {},
       "VQN1"},
      {"nothing", sends({}), 5, {"Receiving data timeout"}, before},
      {"half and then nothing", sends({{0, "VQ"}}), 31, {}, "VQ??"},
      {"still short after the second read",
       sends({{0, "VQ"}, {beyond, "N"}}),
       40,
       {"Receiving data timeout", "3"},
       "VQN?"},
      {"no third read",
       sends({{0, "V"}, {beyond, "Q"}, {beyond, "N1"}}),
       40,
       {"Receiving data timeout", "2"},
       "VQ??"},
  };
  // Long enough that a piece after a pause beyond the gap is still waited for.
  const int codeWaitMs = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    std::memcpy(TypeReply, before.constData(), 4);
    LoopbackPeer peer({c.device});
    {
      TcpLink link = Connect(peer);
      EXPECT_EQ(ReadFourByteTypeCodeOverLan(log, link, codeWaitMs), c.expectedCode);
    }
    peer.Join();
    EXPECT_EQ(log.lines, c.expectedLines);
    EXPECT_EQ(TypeReplyBytes(4), c.expectedTypeReply);
    EXPECT_EQ(TypeReply[4], 0);
  }
}

TEST_F(LanExchangeTest, ReopenConnectsToTheSameAddressAndPort) {
  QByteArray second;
  LoopbackPeer peer({[](PeerConnection& c) { c.AwaitClose(2000); },
                     [&](PeerConnection& c) {
                       second = c.Receive(4);
                       c.Send(Hex("aaaa"));
                       c.AwaitClose(2000);
                     }});
  TcpLink link = Connect(peer);
  link.Close();
  link.Reopen();
  const quint8 greeting[] = {'B', 'o', 'O', 't'};
  EXPECT_EQ(SendCommandOverLan(log, greeting, 4, link, 2000), 1);
  link.Close();
  peer.Join();
  EXPECT_EQ(second, QByteArray("BoOt"));
  // The peer stopped listening after the second connection.
  EXPECT_THROW(link.Reopen(), VardelError);
}

TEST_F(LanExchangeTest, RefusedConnectionNamesAddressAndPort) {
  const int port = FreeLoopbackPort();
  try {
    TcpLink link("127.0.0.1", port, 2000);
    FAIL() << "connected to a port nothing listens on";
  } catch (const VardelError& e) {
    EXPECT_TRUE(e.Text().startsWith(QString("127.0.0.1:%1: cannot connect: ").arg(port)))
        << e.Text().toStdString();
  }
}

TEST_F(LanExchangeTest, OnlyLiteralIpv4AddressesAreConnected) {
  for (const char* host : {"localhost", "127.0.0", "127.0.0.256", ""}) {
    SCOPED_TRACE(host);
    EXPECT_THROW(TcpLink(host, 2101, 200), VardelError);
  }
}

TEST(PumpingDelayTest, ZeroProcessesEventsOnce) {
  FakeLog pump;
  PumpingDelay(pump, 0);
  EXPECT_EQ(pump.eventRounds, 1);
}

TEST(PumpingDelayTest, KeepsProcessingEventsUntilTheTimeHasPassed) {
  FakeLog pump;
  QElapsedTimer timer;
  timer.start();
  PumpingDelay(pump, 40);
  EXPECT_GE(timer.elapsed(), 40);
  EXPECT_GT(pump.eventRounds, 1);
}

TEST(PumpingDelayTest, AHandlerLongerThanTheWaitEndsItOnTheNextRound) {
  FakeLog pump;
  pump.onEvents = [] { Pause(30); };
  PumpingDelay(pump, 20);
  // The first reading is taken before the slow round, so one more round runs.
  EXPECT_EQ(pump.eventRounds, 2);
}

}  // namespace
