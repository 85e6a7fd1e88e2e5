// The simulator is the loader's independent check, so its own device side is
// tested against hand-built frames: the checks it makes and the replies it gives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "tool_runner.h"

namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

// A plain client: one frame out, whatever comes back within a short wait.
class TBareClient {
 public:
  bool Connect(int port) {
    socket_.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket_.waitForConnected(5000);
  }
  QByteArray Exchange(const QByteArray& frame, int replyBytes = 2, int waitMs = 3000) {
    socket_.write(frame);
    socket_.waitForBytesWritten(3000);
    QByteArray reply;
    while (reply.size() < replyBytes && socket_.waitForReadyRead(waitMs))
      reply += socket_.readAll();
    return reply;
  }
  void Close() { socket_.close(); }

 private:
  QTcpSocket socket_;
};

const QByteArray Ack = Hex("AAAA");

TEST(DevsimTest, AnswersTheTypeQueryInTheFormOfItsCode) {
  struct {
    QStringList Args;
    QByteArray Reply;
  } const cases[] = {
      {{"--type", "Qe"}, "Qe"},
      {{"--type", "VQN1"}, Hex("0100") + "VQN1"},
      {{"--type-hex", "47543200"}, Hex("010047543200")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    TDevsim sim(c.Args);
    ASSERT_TRUE(sim.Started());
    TBareClient client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    EXPECT_EQ(client.Exchange("ChAnGe", c.Reply.size()).toHex(), c.Reply.toHex());
  }
}

TEST(DevsimTest, BootloaderIgnoresTheTypeQueryAndAnswersItsGreeting) {
  TDevsim sim({"--in-bootloader"});
  ASSERT_TRUE(sim.Started());
  TBareClient client;
  ASSERT_TRUE(client.Connect(sim.Port()));
  EXPECT_TRUE(client.Exchange("ChAnGe", 2, 300).isEmpty());
  EXPECT_EQ(client.Exchange("BoOt").toHex(), Ack.toHex());
}

// A 3-byte image "abc": its checksum is 00 00 01 29.
TEST(DevsimTest, TakesAnImageWithTheKnownChecksumAndWritesIt) {
  QTemporaryDir dir;
  TDevsim sim({"--in-bootloader", "--out", dir.filePath("out.bin")});
  ASSERT_TRUE(sim.Started());
  TBareClient client;
  ASSERT_TRUE(client.Connect(sim.Port()));
  EXPECT_EQ(client.Exchange("BoOt").toHex(), Ack.toHex());
  EXPECT_EQ(client.Exchange(Hex("0000000303")).toHex(), Ack.toHex());
  EXPECT_EQ(client.Exchange(Hex("000303")).toHex(), Ack.toHex());
  EXPECT_EQ(client.Exchange("abc" + Hex("00000129")).toHex(), Ack.toHex());
  client.Close();
  EXPECT_EQ(sim.WaitForExit(), 0);
  QFile out(dir.filePath("out.bin"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), QByteArray("abc"));
}

TEST(DevsimTest, RefusesFramesThatFailItsChecks) {
  struct {
    const char* Name;
    QByteArray Size;    // size frame
    QByteArray Header;  // empty: stop after the size
    QByteArray Block;   // empty: stop after the header
    QByteArray Reply;   // to the last frame sent
  } const cases[] = {
      {"size XOR wrong", Hex("0000138899"), {}, {}, Hex("CCCC")},
      {"size zero", Hex("0000000000"), {}, {}, Hex("FEFE")},
      {"header XOR wrong", Hex("000013889B"), Hex("100011"), {}, Hex("CCCC")},
      {"header longer than a block", Hex("0000271037"), Hex("110011"), {}, Hex("FEFE")},
      {"short block that is not the last", Hex("000013889B"), Hex("006464"), {}, Hex("FEFE")},
      {"header past the image", Hex("0000000303"), Hex("000404"), {}, Hex("FEFE")},
      {"block checksum wrong", Hex("0000000303"), Hex("000303"), "abc" + Hex("00000128"),
       Hex("CCCC")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDevsim sim({"--in-bootloader"});
    ASSERT_TRUE(sim.Started());
    TBareClient client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_EQ(client.Exchange("BoOt").toHex(), Ack.toHex());
    QByteArray reply = client.Exchange(c.Size);
    if (!c.Header.isEmpty()) reply = client.Exchange(c.Header);
    if (!c.Block.isEmpty()) reply = client.Exchange(c.Block);
    EXPECT_EQ(reply.toHex(), c.Reply.toHex());
    client.Close();
    // The peer left with no image: the simulator says so.
    EXPECT_EQ(sim.WaitForExit(), 1);
    EXPECT_TRUE(sim.ResultLine().startsWith("RESULT incomplete"));
  }
}

// Writing to the line is what the tests do from outside; the simulator reads.
class TLinePeer {
 public:
  virtual ~TLinePeer() = default;
  virtual bool Open(const TDevsim& sim) = 0;
  virtual bool Send(const QByteArray& bytes) = 0;
};

class TTcpPeer : public TLinePeer {
 public:
  bool Open(const TDevsim& sim) override {
    socket_.connectToHost(QHostAddress::LocalHost, quint16(sim.Port()));
    return socket_.waitForConnected(5000);
  }
  bool Send(const QByteArray& bytes) override {
    return socket_.write(bytes) == bytes.size() && socket_.waitForBytesWritten(3000);
  }

 private:
  QTcpSocket socket_;
};

class TPtyPeer : public TLinePeer {
 public:
  ~TPtyPeer() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const TDevsim& sim) override {
    fd_ = ::open(sim.PtyPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    return fd_ >= 0;
  }
  bool Send(const QByteArray& bytes) override {
    return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
  }

 private:
  int fd_ = -1;
};

// Once the simulator may hold no descriptor at all, every poll() it makes
// fails. A failing poll is a line that cannot be served, not a quiet one: the
// simulator ends as when the peer leaves, instead of spinning for ever.
TEST(DevsimTest, APollErrorEndsTheSessionLikeALostPeer) {
  struct {
    const char* Name;
    bool Pty;
    std::function<std::unique_ptr<TLinePeer>()> Peer;
  } const cases[] = {
      {"tcp", false, [] { return std::make_unique<TTcpPeer>(); }},
      {"pty", true, [] { return std::make_unique<TPtyPeer>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDevsim sim({}, c.Pty);
    ASSERT_TRUE(sim.Started());
    const std::unique_ptr<TLinePeer> peer = c.Peer();
    ASSERT_TRUE(peer->Open(sim));
    // Half a type query: the simulator waits for the rest in poll().
    ASSERT_TRUE(peer->Send("ChA"));
    QTest::qWait(300);
    const rlimit none{0, 0};
    ASSERT_EQ(::prlimit(pid_t(sim.Pid()), RLIMIT_NOFILE, &none, nullptr), 0);
    // This wakes the poll that began before the limit; the next one fails.
    ASSERT_TRUE(peer->Send("n"));
    EXPECT_EQ(sim.WaitForExit(5000), 1);
    EXPECT_TRUE(sim.ResultLine().startsWith("RESULT incomplete")) << qPrintable(sim.ResultLine());
    EXPECT_TRUE(sim.Transcript().contains("poll")) << qPrintable(sim.Transcript());
  }
}

TEST(DevsimTest, RejectsBadOptions) {
  const QStringList cases[] = {
      {"--tcp", "0", "--type", "ABC"},
      {"--tcp", "0", "--fault", "crc"},
      {"--tcp", "0", "--fault", "nonsense", "--at", "boot"},
      {"--tcp", "0", "--fault", "crc", "--at", "block:x"},
      {"--pty", "--tcp", "0"},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess sim;
    sim.start(ToolPath("vardel-devsim"), args);
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 2);
    EXPECT_FALSE(sim.readAllStandardError().isEmpty());
  }
}

}  // namespace
