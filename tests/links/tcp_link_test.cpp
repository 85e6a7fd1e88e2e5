#include "links/tcp_link.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "support/loopback_peer.h"

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TcpLink Connect(const LoopbackPeer& peer, int streamTimeoutMs) {
  return TcpLink("127.0.0.1", peer.Port(), 2000, streamTimeoutMs);
}

// A wait is split between the socket's own receive time-out, which counts in
// clock ticks, and poll(); neither part may end it before its time, and the
// bytes must be seen whenever they come.
TEST(TcpLinkTest, WaitForDataEndsOnTimeAndSeesTheBytes) {
  struct Case {
    const char* name;
    int waitMs;
    int peerSendsAfterMs;  // 0: before the wait begins; -1: the peer stays silent
  } cases[] = {
      {"no wait, silent", 0, -1},
      {"short wait, silent", 15, -1},
      {"long wait, silent", 90, -1},
      {"short wait, byte already there", 15, 0},
      {"long wait, byte already there", 400, 0},
      {"long wait, byte comes during it", 400, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> sent;
    LoopbackPeer peer({[&](PeerConnection& conn) {
      if (c.peerSendsAfterMs >= 0) {
        Pause(c.peerSendsAfterMs);
        conn.Send("Q");
      }
      sent.set_value();
      conn.AwaitClose(2000);
    }});
    TcpLink link = Connect(peer, 300);
    if (c.peerSendsAfterMs == 0) sent.get_future().wait();
    QElapsedTimer clock;
    clock.start();
    const bool came = link.WaitForData(c.waitMs);
    const qint64 waited = clock.elapsed();
    EXPECT_EQ(came, c.peerSendsAfterMs >= 0);
    if (came) {
      quint8 byte = 0;
      EXPECT_EQ(link.Read(&byte, 1), 1);
      EXPECT_EQ(byte, 'Q');
    } else {
      EXPECT_GE(waited, c.waitMs);
    }
    link.Close();
    peer.Join();
  }
}

TEST(TcpLinkTest, ReadTimesOutAfterTheStreamTimeout) {
  LoopbackPeer peer({[](PeerConnection& conn) { conn.AwaitClose(2000); }});
  TcpLink link = Connect(peer, 80);
  quint8 buffer[4];
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(link.Read(buffer, 4), 0);
  EXPECT_GE(clock.elapsed(), 80);
}

// Whatever one wait takes in is handed out by the reads that follow, in
// order, however the reads cut it up.
TEST(TcpLinkTest, ReadsHandOutEveryByteInOrder) {
  QByteArray sent(3000, Qt::Uninitialized);
  for (int i = 0; i < sent.size(); ++i) sent[i] = char(i * 7 + i / 256);
  LoopbackPeer peer({[&](PeerConnection& conn) {
    conn.Send(sent);
    conn.AwaitClose(2000);
  }});
  TcpLink link = Connect(peer, 500);
  QByteArray got;
  const int pieces[] = {1, 2, 1000, 7, 4096};
  for (int i = 0; got.size() < sent.size() && i < 100; ++i) {
    if (!link.WaitForData(500)) break;
    quint8 buffer[4096];
    const int n = link.Read(buffer, pieces[i % 5]);
    got.append(reinterpret_cast<const char*>(buffer), n);
  }
  EXPECT_EQ(got, sent);
}

// One read takes the bytes that follow one another closely, up to the count
// it asks for, and leaves the rest for the next read.
TEST(TcpLinkTest, BurstReadGathersBytesThatComeWithinTheGap) {
  struct Piece {
    int pauseMs;  // before it is sent
    const char* bytes;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool hangUp;  // the peer closes after its last piece
    QByteArray burst;
    QByteArray next;  // what a plain read gets after the burst
  } cases[] = {
      {"more than asked for at once", {{0, "ABCDEF"}}, false, "ABCD", "EF"},
      {"a byte at a time",
       {{0, "A"}, {10, "B"}, {10, "C"}, {10, "D"}, {10, "E"}},
       false,
       "ABCD",
       "E"},
      {"a pause beyond the gap ends it", {{0, "AB"}, {250, "CD"}}, false, "AB", "CD"},
      {"a hang-up ends it", {{0, "AB"}}, true, "AB", ""},
      {"nothing", {}, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer({[&](PeerConnection& conn) {
      for (const Piece& piece : c.pieces) {
        Pause(piece.pauseMs);
        conn.Send(piece.bytes);
      }
      if (!c.hangUp) conn.AwaitClose(2000);
    }});
    TcpLink link = Connect(peer, 400);
    quint8 buffer[8] = {};
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer), link.ReadBurst(buffer, 4, 100)),
              c.burst);
    const int n = c.next.isEmpty() ? 0 : link.Read(buffer, 8);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer), n), c.next);
    link.Close();
    peer.Join();
  }
}

// The gap runs from when a byte came in, not from when the read began: a
// byte that came long before the read does not stretch it.
TEST(TcpLinkTest, BurstReadCountsTheGapFromTheLastByteIn) {
  LoopbackPeer peer({[](PeerConnection& conn) {
    conn.Send("A");
    Pause(850);
    conn.Send("B");
    conn.AwaitClose(2000);
  }});
  // B comes about 250 ms into the read but 850 ms after A: with the gap of
  // 500 ms counted from the start of the read it would be taken. The margins
  // are wide so that a busy machine does not decide the outcome.
  TcpLink link = Connect(peer, 1500);
  ASSERT_TRUE(link.WaitForData(1500));
  Pause(600);
  quint8 buffer[2] = {};
  EXPECT_EQ(link.ReadBurst(buffer, 2, 500), 1);
  EXPECT_EQ(buffer[0], 'A');
  link.Close();
  peer.Join();
}

// A reply that keeps coming a byte every 50 ms for a second is one reply,
// however long it lasts in all; a 150 ms pause after its first byte ends it
// there. Each case's gap sits far from its timings, so that neither a late
// sender nor a late reader on a busy machine decides the outcome: 350 ms to
// spare between the bytes of the steady reply, and in the pause 100 ms past
// the gap, counted from when the reader had taken the first byte in.
TEST(TcpLinkTest, BurstReadTellsASteadyTrickleFromAPause) {
  // "b" to "v", one every 50 ms by the clock: a second in all.
  const QByteArray rest = "bcdefghijklmnopqrstuv";
  const auto trickle = [&rest](PeerConnection& conn) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rest.size(); ++i) {
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(50 * i));
      conn.Send(rest.mid(i, 1));
    }
  };
  struct Case {
    const char* name;
    int pauseMs;  // after the first byte
    int gapMs;
    QByteArray burst;
  } const cases[] = {
      {"a steady trickle for a second", 0, 400, "a" + rest},
      {"a pause after the first byte", 150, 50, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> firstTakenIn;
    LoopbackPeer peer({[&](PeerConnection& conn) {
      conn.Send("a");
      // The pause counts from when the reader holds the first byte.
      firstTakenIn.get_future().wait();
      Pause(c.pauseMs);
      trickle(conn);
      conn.AwaitClose(5000);
    }});
    TcpLink link = Connect(peer, 3000);
    ASSERT_TRUE(link.WaitForData(3000));
    firstTakenIn.set_value();
    quint8 buffer[32] = {};
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char*>(buffer), link.ReadBurst(buffer, 32, c.gapMs)),
        c.burst);
    // Split: the rest of the trickle is a reply of its own.
    if (c.burst.size() < 1 + rest.size()) {
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer), link.ReadBurst(buffer, 32, 400)),
                rest);
    }
    link.Close();
    peer.Join();
  }
}

TEST(TcpLinkTest, PeerThatClosedReadsAsNothingAndRefusesFrames) {
  LoopbackPeer peer({[](PeerConnection& conn) { conn.Send("AB"); }});
  TcpLink link = Connect(peer, 300);
  peer.Join();
  quint8 buffer[4] = {};
  // The bytes sent before the close still arrive.
  ASSERT_TRUE(link.WaitForData(500));
  EXPECT_EQ(link.Read(buffer, 4), 2);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer), 2), QByteArray("AB"));
  EXPECT_EQ(link.Read(buffer, 4), 0);
  EXPECT_TRUE(link.WaitForData(500));
  try {
    link.Write(buffer, 2);
    FAIL() << "a frame was taken after the peer closed";
  } catch (const VardelError& e) {
    EXPECT_TRUE(e.Text().startsWith(link.Endpoint() + ": cannot send: ")) << e.Text().toStdString();
  }
}

TEST(TcpLinkTest, ReopenedConnectionDoesNotReadTheOldOnesBytes) {
  LoopbackPeer peer({[](PeerConnection& conn) {
                       conn.Send("old");
                       conn.AwaitClose(2000);
                     },
                     [](PeerConnection& conn) {
                       Pause(50);
                       conn.Send("new");
                       conn.AwaitClose(2000);
                     }});
  TcpLink link = Connect(peer, 500);
  quint8 byte = 0;
  ASSERT_TRUE(link.WaitForData(500));
  ASSERT_EQ(link.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'o');
  link.Reopen();
  quint8 buffer[8] = {};
  ASSERT_TRUE(link.WaitForData(500));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer), link.Read(buffer, 8)),
            QByteArray("new"));
  link.Close();
  peer.Join();
}

}  // namespace
