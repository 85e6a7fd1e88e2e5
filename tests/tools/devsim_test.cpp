// The simulator is the loader's independent check, so its own device side is
// tested against hand-built frames: the checks it makes and the replies it gives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "support/own_loopback.h"
#include "support/tool_runner.h"

namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

// A plain client: one frame out, whatever comes back within a short wait.
class TBareClient {
 public:
  bool Connect(int port, const QString& host = QStringLiteral("127.0.0.1")) {
    socket_.connectToHost(host, quint16(port));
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

// After its image the device restarts: its port takes no connection for the
// boot's time, then its new firmware answers the type query (with its own
// type, or another one), and the simulator ends once that peer has gone; or
// the new firmware never starts and the port stays closed.
TEST(DevsimTest, RestartsIntoItsNewFirmwareAfterItsImage) {
  struct {
    const char* Name;
    QStringList Args;
    QByteArray Reply;  // to the type query after the boot; empty: never back
  } const cases[] = {
      {"starts", {"--boot-ms", "1500"}, Hex("0100") + "VQN1"},
      {"starts as another type", {"--boot-ms", "1500", "--boot-type", "GT"}, "GT"},
      {"never starts", {"--boot-ms", "1500", "--no-boot"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDevsim sim(QStringList{"--in-bootloader"} << c.Args);
    ASSERT_TRUE(sim.Started());
    TBareClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), sim.Host()));
    EXPECT_EQ(client.Exchange("BoOt").toHex(), Ack.toHex());
    EXPECT_EQ(client.Exchange(Hex("0000000303")).toHex(), Ack.toHex());
    EXPECT_EQ(client.Exchange(Hex("000303")).toHex(), Ack.toHex());
    EXPECT_EQ(client.Exchange("abc" + Hex("00000129")).toHex(), Ack.toHex());
    client.Close();
    if (c.Reply.isEmpty()) {
      EXPECT_EQ(sim.WaitForExit(), 0);
      EXPECT_TRUE(sim.ResultLine().startsWith("RESULT ok")) << sim.ResultLine().toStdString();
      continue;
    }
    // Off the line first: a connection is refused.
    QElapsedTimer clock;
    clock.start();
    bool refused = false;
    while (!refused && clock.elapsed() < 10000) {
      TBareClient look;
      refused = !look.Connect(sim.Port(), sim.Host());
    }
    EXPECT_TRUE(refused);
    // Then its new firmware answers.
    QByteArray reply;
    while (reply.isEmpty() && clock.elapsed() < 20000) {
      TBareClient look;
      if (look.Connect(sim.Port(), sim.Host())) reply = look.Exchange("ChAnGe", c.Reply.size());
    }
    EXPECT_EQ(reply.toHex(), c.Reply.toHex());
    EXPECT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
    EXPECT_TRUE(sim.ResultLine().startsWith("RESULT ok")) << sim.ResultLine().toStdString();
  }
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

// At 300 baud a byte takes 33 ms on the line: the 6 bytes of a 4-byte type
// reply cannot all be there before 6 byte times after the query, and they
// come in pieces rather than in one write.
TEST(DevsimTest, PacedDeviceSendsAByteAtATimeAtTheLineRate) {
  TDevsim sim({"--type", "VQN1", "--pace", "300"});
  ASSERT_TRUE(sim.Started());
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(sim.Port()));
  ASSERT_TRUE(socket.waitForConnected(5000));
  QElapsedTimer clock;
  clock.start();
  socket.write("ChAnGe");
  socket.waitForBytesWritten(3000);
  QByteArray reply;
  int pieces = 0;
  while (reply.size() < 6 && socket.waitForReadyRead(3000)) {
    reply += socket.readAll();
    ++pieces;
  }
  EXPECT_EQ(reply.toHex(), (Hex("0100") + "VQN1").toHex());
  const qint64 byteNs = 10 * 1000'000'000LL / 300;  // a start bit, 8 data bits, a stop bit
  EXPECT_GE(clock.nsecsElapsed(), 6 * byteNs);
  EXPECT_GT(pieces, 1);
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
      {"--tcp", "0", "--pace", "0"},
      {"--tcp", "0", "--pace", "fast"},
      {"--tcp", "0", "--boot-ms", "-1"},
      {"--tcp", "0", "--no-boot"},
      {"--tcp", "0", "--boot-type", "GT"},
      {"--tcp", "0", "--boot-ms", "100", "--boot-type", "ABC"},
      {"--tcp", "0", "--boot-ms", "100", "--boot-type", "GT", "--no-boot"},
      {"--tcp", "0", "--line", "1", "--boot-ms", "100"},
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

const QStringList AbcAcknowledged = {"aaaa", "aaaa", "aaaa", "aaaa"};

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Three devices, one of them faulty: each keeps its own session while the
// client goes from one to the next frame by frame, each writes its own image,
// and the fault strikes only the device it was given to.
TEST(DevsimFleetTest, DevicesServeApartAndWriteTheirOwnImages) {
  QTemporaryDir dir;
  TDevsim sim({"--count", "3", "--in-bootloader", "--out", dir.path() + "/", "--fault", "crc",
               "--at", "block:0", "--device", "1"},
              false, 3);
  ASSERT_TRUE(sim.Started());
  const QList<int> ports = sim.Ports();
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_NE(ports[1], ports[2]);

  TBareClient clients[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clients[i].Connect(ports[i]));
  QStringList replies[3];
  for (const QByteArray& frame :
       {QByteArray("BoOt"), Hex("0000000303"), Hex("000303"), "abc" + Hex("00000129")})
    for (int i = 0; i < 3; ++i) replies[i] << clients[i].Exchange(frame).toHex();
  for (TBareClient& client : clients) client.Close();

  EXPECT_EQ(replies[0], AbcAcknowledged);
  EXPECT_EQ(replies[1], (QStringList{"aaaa", "aaaa", "aaaa", "cccc"}));
  EXPECT_EQ(replies[2], AbcAcknowledged);
  // Not every device took its image.
  EXPECT_EQ(sim.WaitForExit(), 1);
  const auto name = [&](int i) { return dir.filePath(QString::number(ports[i]) + ".bin"); };
  EXPECT_EQ(FileBytes(name(0)), "abc");
  EXPECT_FALSE(QFile::exists(name(1)));
  EXPECT_EQ(FileBytes(name(2)), "abc");
  const QStringList results = sim.ResultLine().split('\n');
  ASSERT_EQ(results.size(), 3) << sim.ResultLine().toStdString();
  for (int i = 0; i < 3; ++i) {
    const QString expected = QString("RESULT %1 connections=1 frames=4 received=%2 port=%3")
                                 .arg(i == 1 ? "incomplete" : "ok")
                                 .arg(i == 1 ? 0 : 3)
                                 .arg(ports[i]);
    EXPECT_TRUE(results.contains(expected)) << sim.ResultLine().toStdString();
  }
}

TEST(DevsimFleetTest, GivenPortIsTheFirstOfConsecutiveOnes) {
  // On an address of the test's own the ports are nobody else's: three in a
  // row found free there stay free until the simulator binds them.
  const QString host = OwnLoopbackAddress();
  const QHostAddress address(host);
  int first = 0;
  for (int attempt = 0; attempt < 20 && first == 0; ++attempt) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(address));
    const int port = probe.serverPort();
    probe.close();
    QTcpServer next, after;
    if (port < 65000 && next.listen(address, quint16(port + 1)) &&
        after.listen(address, quint16(port + 2)))
      first = port;
  }
  ASSERT_NE(first, 0);
  QProcess sim;
  sim.start(ToolPath("vardel-devsim"),
            {"--tcp", QString::number(first), "--bind", host, "--count", "3", "--lifetime", "20"});
  ASSERT_TRUE(sim.waitForStarted());
  QByteArray out;
  while (out.count('\n') < 3 && sim.waitForReadyRead(5000)) out += sim.readAllStandardOutput();
  EXPECT_EQ(out.toStdString(), QString("LISTENING %1\nLISTENING %2\nLISTENING %3\n")
                                   .arg(first)
                                   .arg(first + 1)
                                   .arg(first + 2)
                                   .toStdString());
  sim.kill();
  sim.waitForFinished();
}

TEST(DevsimFleetTest, FaultWithoutDeviceStrikesEveryDevice) {
  TDevsim sim({"--count", "2", "--in-bootloader", "--fault", "range", "--at", "size"}, false, 2);
  ASSERT_TRUE(sim.Started());
  for (int port : sim.Ports()) {
    TBareClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Exchange("BoOt").toHex(), Ack.toHex());
    EXPECT_EQ(client.Exchange(Hex("0000000303")).toHex(), "fefe");
  }
}

TEST(DevsimFleetTest, SeveralFaultsGoToTheirOwnDevices) {
  TDevsim sim({"--count", "3", "--in-bootloader", "--fault", "crc", "--at", "size", "--device", "2",
               "--fault", "flash", "--at", "size", "--device", "0"},
              false, 3);
  ASSERT_TRUE(sim.Started());
  const char* expected[] = {"6565", "aaaa", "cccc"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TBareClient client;
    ASSERT_TRUE(client.Connect(sim.Ports()[i]));
    ASSERT_EQ(client.Exchange("BoOt").toHex(), Ack.toHex());
    EXPECT_EQ(client.Exchange(Hex("0000000303")).toHex(), expected[i]);
  }
}

TEST(DevsimFleetTest, PseudoTerminalsCountToo) {
  TDevsim sim({"--count", "2"}, true, 2);
  ASSERT_TRUE(sim.Started());
  EXPECT_NE(sim.PtyPaths()[0], sim.PtyPaths()[1]);
  for (const QString& path : sim.PtyPaths()) EXPECT_TRUE(QFile::exists(path));
}

TEST(DevsimFleetTest, RejectsFleetOptionsThatDoNotFit) {
  const QStringList cases[] = {
      {"--tcp", "0", "--count", "0"},
      {"--tcp", "0", "--count", "x"},
      {"--tcp", "65535", "--count", "2"},
      {"--tcp", "0", "--fault", "crc", "--at", "size", "--device", "0"},
      {"--tcp", "0", "--count", "2", "--fault", "crc", "--at", "size", "--device", "2"},
      {"--tcp", "0", "--count", "2", "--device", "1"},
      {"--tcp", "0", "--count", "3", "--fault", "crc", "--at", "size", "--device", "1", "--fault",
       "range", "--at", "size"},
      {"--tcp", "0", "--count", "3", "--fault", "crc", "--at", "size", "--device", "1", "--fault",
       "range", "--at", "boot", "--device", "1"},
      {"--tcp", "0", "--block-write-ms", "-1"},
      {"--tcp", "0", "--fault", "type:ABC"},
      {"--tcp", "0", "--fault", "type:GMTZ", "--at", "size"},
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

// A flash block write takes its time before the block is acknowledged.
TEST(DevsimTest, BlockWriteTakesTheGivenTime) {
  TDevsim sim({"--in-bootloader", "--block-write-ms", "400"});
  ASSERT_TRUE(sim.Started());
  TBareClient client;
  ASSERT_TRUE(client.Connect(sim.Port()));
  for (const QByteArray& frame : {QByteArray("BoOt"), Hex("0000000303"), Hex("000303")})
    ASSERT_EQ(client.Exchange(frame).toHex(), Ack.toHex());
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(client.Exchange("abc" + Hex("00000129")).toHex(), Ack.toHex());
  EXPECT_GE(clock.elapsed(), 400);
}

TEST(DevsimTest, AnswersOnceWithAnotherTypeCode) {
  TDevsim sim({"--type", "VQN1", "--fault", "type:GMTZ"});
  ASSERT_TRUE(sim.Started());
  TBareClient client;
  ASSERT_TRUE(client.Connect(sim.Port()));
  EXPECT_EQ(client.Exchange("ChAnGe", 6).toHex(), (Hex("0100") + "GMTZ").toHex());
  EXPECT_EQ(client.Exchange("ChAnGe", 6).toHex(), (Hex("0100") + "VQN1").toHex());
}

// A device that never stops talking: bytes keep coming whatever is read, and
// it ends its session once the peer has gone.
TEST(DevsimTest, ChatterGoesOnUntilThePeerLeaves) {
  TDevsim sim({"--in-bootloader", "--fault", "chatter", "--at", "size"});
  ASSERT_TRUE(sim.Started());
  TBareClient client;
  ASSERT_TRUE(client.Connect(sim.Port()));
  ASSERT_EQ(client.Exchange("BoOt").toHex(), Ack.toHex());
  const QByteArray talk = client.Exchange(Hex("0000000303"), 2000, 3000);
  EXPECT_GE(talk.size(), 2000);
  EXPECT_EQ(talk.count('U'), talk.size());
  client.Close();
  EXPECT_EQ(sim.WaitForExit(5000), 1);
}

}  // namespace
