/*
 * Drives the LAN exchange over real loopback sockets: a LoopbackPeer plays the device, with one
 * callback for each connection it accepts, while a TcpLink on the test's thread sends the frame
 * and reads the reply. An exchange is judged by its result code, by the lines left in the
 * fixture's log and by the bytes left in its protocol state. The peer's callbacks run beside the
 * test, so what they write is read after joining the peer. The last tests check PumpingDelay and
 * need no socket.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <atomic>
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
#include "links/stop_signal.h"
#include "links/tcp_link.h"
#include "programming/exchange.h"
#include "programming/protocol_state.h"
#include "programming/pumping_delay.h"
#include "support/closed_port.h"
#include "support/loopback_peer.h"

namespace {

// Serves as stream timeout and as the wait for a reply. A silent peer holds its connection for up
// to 2000 ms, well past this, so that case ends by the timeout ("timeout 1") and not by a close
// ("timeout 2").
constexpr int ShortWaitMs = 300;
// Pauses between the pieces of one reply, well inside and well outside the
// 100 ms in which the next byte still belongs to the same read.
constexpr int WithinGapMs = 10;
// Must stay above the 100 ms gap, yet below the 600 ms that the type code test waits, or a late
// piece would count as none.
constexpr int BeyondGapMs = 250;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The length is given, so a zero byte, as in a reply of 01 00, does not end the copy.
QByteArray TypeReplyBytes(const TProtocolState& state, int n) {
  return QByteArray(reinterpret_cast<const char*>(state.typeReply), n);
}

// The message catalogue is global, so TearDown puts it back for the tests that follow. The log and
// the state are new for each test but shared by all cases of one table, which is why the loops
// below reset them.
class LanExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { UseEnglishMessages(); }
  void TearDown() override { ResetMessageCatalogue(); }

  static TcpLink Connect(const LoopbackPeer& peer, int streamTimeoutMs = ShortWaitMs) {
    return TcpLink("127.0.0.1", peer.Port(), 2000, streamTimeoutMs);
  }

  FakeLog log;
  TProtocolState state;
};

using R = TExchangeResult;

struct TReplyCase {
  const char* name;
  bool raw;
  std::function<void(PeerConnection&)> device;  // after it got the frame
  TExchangeResult expectedResult;
  QStringList expectedLines;
};

TEST_F(LanExchangeTest, EachKindOfReply) {
  // The device keeps the connection open after its reply, so that a lone byte is cut off by the
  // gap and not by a close.
  const auto replies = [](const char* hex) {
    return [hex](PeerConnection& c) {
      c.Send(Hex(hex));
      c.AwaitClose(2000);
    };
  };
  // One byte, then the other after pauseMs, as from a device behind a serial line.
  const auto byteByByte = [](const char* first, const char* second, int pauseMs) {
    // Captured by value, since the returned callback runs after these parameters are gone.
    return [=](PeerConnection& c) {
      c.Send(Hex(first));
      Pause(pauseMs);
      c.Send(Hex(second));
      c.AwaitClose(2000);
    };
  };
  const auto silent = [](PeerConnection& c) { c.AwaitClose(2000); };
  // Returning from the callback ends the connection, which the exchange reports as "timeout 2".
  const auto hangsUp = [](PeerConnection&) {};
  // Unknown replies are logged in decimal: 11 22 gives "17 34", and a lone AA gives "170 0", the
  // missing byte counting as zero. A partner that follows after 10 ms completes the pair; after
  // 250 ms the read is already over. In raw mode silence and a close log nothing, because a device
  // may leave the type query unanswered.
  const TReplyCase cases[] = {
      {"acknowledged", false, replies("aaaa"), R::Acknowledged, {}},
      {"acknowledged a byte at a time",
       false,
       byteByByte("aa", "aa", WithinGapMs),
       R::Acknowledged,
       {}},
      {"lone AA, its partner after the gap",
       false,
       byteByByte("aa", "aa", BeyondGapMs),
       R::Failed,
       {"Unknown error! 170 0"}},
      {"checksum error", false, replies("cccc"), R::Refused, {"CRC Error!"}},
      {"out of range", false, replies("fefe"), R::Refused, {"Value out of range"}},
      {"flash error", false, replies("6565"), R::Refused, {"FLASH memory error"}},
      {"unknown pair", false, replies("1122"), R::Failed, {"Unknown error! 17 34"}},
      {"lone AA", false, replies("aa"), R::Failed, {"Unknown error! 170 0"}},
      {"no reply", false, silent, R::Failed, {"Receiving data timeout 1"}},
      {"connection closed", false, hangsUp, R::Failed, {"Receiving data timeout 2"}},
      {"raw reply", true, replies("0100"), R::TypeReplyStored, {}},
      {"raw reply a byte at a time",
       true,
       byteByByte("01", "00", WithinGapMs),
       R::TypeReplyStored,
       {}},
      {"raw, no reply", true, silent, R::NoTypeReply, {}},
      {"raw, connection closed", true, hangsUp, R::NoTypeReply, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    // A known filling shows what the exchange writes: the raw reply 01 00 replaces two bytes and
    // leaves "YZ" (59 5A), while the other results leave all four.
    std::memcpy(state.typeReply, "WXYZ", 4);
    QByteArray frame;
    LoopbackPeer peer({[&](PeerConnection& conn) {
      frame = conn.Receive(6);
      c.device(conn);
    }});
    {
      // The link's scope ends before the join, so that a device waiting for the close need not use
      // up its 2000 ms.
      TcpLink link = Connect(peer);
      state.rawReplyMode = c.raw;
      const quint8 query[] = {'C', 'h', 'A', 'n', 'G', 'e'};
      EXPECT_EQ(SendCommandOverLan(log, state, query, 6, link, ShortWaitMs), c.expectedResult);
    }
    // The callback writes frame on the peer's side; only after the join may the test read it.
    peer.Join();
    EXPECT_EQ(frame, QByteArray("ChAnGe"));
    EXPECT_EQ(log.lines, c.expectedLines);
    EXPECT_EQ(TypeReplyBytes(state, 4),
              c.expectedResult == R::TypeReplyStored ? Hex("0100595a") : QByteArray("WXYZ"));
  }
}

TEST_F(LanExchangeTest, FrameNotWrittenWithinTheTimeout) {
  // The peer reads nothing until the exchange is over, so the socket buffers
  // fill long before this frame is out.
  std::promise<void> exchanged;
  // A shared_future can be copied along with the callback, which a plain future cannot. The 30 s
  // cap in the callback keeps a stuck exchange from holding the peer for good.
  std::shared_future<void> done = exchanged.get_future().share();
  LoopbackPeer peer({[done](PeerConnection&) { done.wait_for(std::chrono::seconds(30)); }});
  TcpLink link = Connect(peer, 200);
  const QByteArray huge(32 * 1024 * 1024, 'x');
  const auto* bytes = reinterpret_cast<const quint8*>(huge.constData());
  EXPECT_EQ(SendCommandOverLan(log, state, bytes, int(huge.size()), link, ShortWaitMs), R::Failed);
  // Lets the peer's callback return now, before the peer is torn down at the end of the test.
  exchanged.set_value();
  EXPECT_EQ(log.lines, QStringList({"Sending data timeout"}));
}

TEST_F(LanExchangeTest, TransportErrorBecomesMessage14) {
  LoopbackPeer peer({[](PeerConnection& c) { c.AwaitClose(2000); }});
  TcpLink link = Connect(peer);
  link.Close();
  const quint8 greeting[] = {'B', 'o', 'O', 't'};
  // Raw mode must not turn a transport error into "no type reply": both modes give Refused and the
  // same line.
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    log.lines.clear();
    state.rawReplyMode = raw;
    EXPECT_EQ(SendCommandOverLan(log, state, greeting, 4, link, ShortWaitMs), R::Refused);
    EXPECT_EQ(log.lines, QStringList({"Connection error - exception!"}));
  }
}

TEST_F(LanExchangeTest, DrainDropsWhatWasWaitingBeforeTheFirstFrame) {
  QByteArray frame;
  LoopbackPeer peer({[&](PeerConnection& c) {
    // Left unread, these bytes would be taken for the type reply: 01 01 would be stored instead of
    // the "AB" sent after the query.
    c.Send(QByteArray(300, '\x01'));  // a greeting of the device's own
    frame = c.Receive(6);
    c.Send(Hex("4142"));
    c.AwaitClose(2000);
  }});
  TcpLink link = Connect(peer, 5000);
  // Gives the greeting time to arrive, so that there is something to drain.
  Pause(50);
  DrainIncoming(link, 500, 50, 5000);
  EXPECT_EQ(link.Timeout(), 5000);
  state.rawReplyMode = true;
  const quint8 query[] = {'C', 'h', 'A', 'n', 'G', 'e'};
  EXPECT_EQ(SendCommandOverLan(log, state, query, 6, link, 2000), R::TypeReplyStored);
  EXPECT_EQ(TypeReplyBytes(state, 2), QByteArray("AB"));
  // The peer waits for this close, so it comes before the join.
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

TEST_F(LanExchangeTest, DrainOfADeviceThatKeepsTalkingEndsAfterItsLimit) {
  // Set by the test and read by the peer's callback, hence atomic. The 8 s cap ends the talking
  // even if the drain never returns.
  std::atomic<bool> quiet{false};
  LoopbackPeer peer({[&](PeerConnection& c) {
    QElapsedTimer talking;
    talking.start();
    while (!quiet && talking.elapsed() < 8000) {
      c.Send(QByteArray(64, 'x'));
      Pause(1);
    }
  }});
  TcpLink link = Connect(peer, 5000);
  QElapsedTimer clock;
  clock.start();
  // Each further byte may take 500 ms, so that only the limit ends the
  // clearing of a device that keeps talking, however busy the machine.
  DrainIncoming(link, 100, 500, 5000, 1000);
  const qint64 tookMs = clock.elapsed();
  quiet = true;
  // Without the limit it lasts as long as the device talks: 8 s here.
  EXPECT_GE(tookMs, 900);
  // With a limit of 1000 ms, the lower bound shows that the drain did not give up early, and the
  // upper one that it ended long before the 8 s of talking.
  EXPECT_LT(tookMs, 3000);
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
  // typeReply holds the 01 00 of the type reply and whatever else was there.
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
    std::memcpy(state.typeReply, before.constData(), 4);
    LoopbackPeer peer({c.device});
    {
      TcpLink link = Connect(peer);
      EXPECT_EQ(ReadFourByteTypeCodeOverLan(log, state, link, codeWaitMs), c.expectedCode);
    }
    peer.Join();
    EXPECT_EQ(log.lines, c.expectedLines);
    EXPECT_EQ(TypeReplyBytes(state, 4), c.expectedTypeReply);
    // The byte after the four of the code is still zero, so the read has not run past them.
    EXPECT_EQ(state.typeReply[4], 0);
  }
}

TEST_F(LanExchangeTest, ReopenConnectsToTheSameAddressAndPort) {
  QByteArray second;
  // One callback for each connection in turn: the first returns when the link closes, the second
  // plays the device after the reopening.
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
  EXPECT_EQ(SendCommandOverLan(log, state, greeting, 4, link, 2000), R::Acknowledged);
  link.Close();
  peer.Join();
  EXPECT_EQ(second, QByteArray("BoOt"));
  // The peer stopped listening after the second connection.
  EXPECT_THROW(link.Reopen(), VardelError);
}

TEST_F(LanExchangeTest, RefusedConnectionNamesAddressAndPort) {
  const TClosedPort closed;
  const int port = closed.Port();
  ASSERT_GT(port, 0);
  // A try block instead of EXPECT_THROW, because the text of the error is checked too.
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

TEST(PumpingDelayTest, WaitsTheWholeTimeWithoutAStop) {
  TStopSignal stop;
  const TStopSignal* none = nullptr;
  // Both elements of the list must have one type, hence the typed null and the cast. A null signal
  // means a wait that cannot be stopped.
  for (const TStopSignal* signal : {none, static_cast<const TStopSignal*>(&stop)}) {
    QElapsedTimer timer;
    timer.start();
    PumpingDelay(signal, 40);
    EXPECT_GE(timer.elapsed(), 40);
  }
}

TEST(PumpingDelayTest, AStopFromAnotherThreadCutsTheWaitShort) {
  TStopSignal stop;
  std::thread stopper([&] {
    Pause(50);
    stop.Request();
  });
  QElapsedTimer timer;
  timer.start();
  EXPECT_THROW(PumpingDelay(&stop, 20000), TRunStopped);
  EXPECT_LT(timer.elapsed(), 5000);
  // The thread uses stop, and a std::thread destroyed while joinable ends the program. The checks
  // above are EXPECTs, so this join is reached even when they fail.
  stopper.join();
  // Once stopped, every later wait ends at once.
  EXPECT_THROW(PumpingDelay(&stop, 20000), TRunStopped);
}

}  // namespace
