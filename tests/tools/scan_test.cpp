// vardel-cli scan and program --scan against simulated devices on several
// loopback addresses that share one port: what is found and identified,
// what each device is sent, the time a /24 takes, the choice of devices to
// program, and the ranges refused before anything is sent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/child_signal.h"
#include "support/tool_runner.h"

namespace {

std::string Text(const QStringList& lines) { return lines.join('\n').toStdString(); }

// A port that takes connections and never says a word: listening only, the
// kernel completes each connection and nobody reads.
class TSilentPort {
 public:
  TSilentPort(const QString& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 8) == 0;
  }
  ~TSilentPort() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    ::close(fd_);
  }
  bool Ok() const { return ok_; }
  enum TEvent { Opened, Asked, Closed };
  // From now on the port takes each connection (and still says nothing):
  // `seen(n, event)` is called on a thread of the port's own as connection n
  // (from 1) opens, as its first bytes come, and as the caller closes it.
  void Watch(std::function<void(int n, TEvent event)> seen) {
    watcher_ = std::thread([this, seen = std::move(seen)] {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      std::vector<bool> asked{false};
      while (!stop_) {
        if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0) continue;
        for (size_t i = 1; i < fds.size(); ++i) {
          if (fds[i].fd < 0 || fds[i].revents == 0) continue;
          char byte;
          if (::recv(fds[i].fd, &byte, 1, 0) > 0) {
            if (!asked[i]) seen(int(i), Asked);
            asked[i] = true;
            continue;
          }
          ::close(fds[i].fd);
          fds[i].fd = -1;
          seen(int(i), Closed);
        }
        if (fds[0].revents & POLLIN) {
          const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection < 0) continue;
          fds.push_back({connection, POLLIN, 0});
          asked.push_back(false);
          seen(int(fds.size() - 1), Opened);
        }
      }
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].fd >= 0) ::close(fds[i].fd);
    });
  }
  // Whether a connection came (and waits in the queue) within ms.
  bool Connected(int ms) const {
    pollfd pending{fd_, POLLIN, 0};
    return ::poll(&pending, 1, ms) > 0 && (pending.revents & POLLIN) != 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// The bench: on 127.0.5.0/24, all on one port,
//   .10  a device of type VQN1 (4-byte form), in its application
//   .11  a device of type Qe (2-byte form)
//   .12  a VQN1 device in its bootloader: silent to the type query
//   .13  a device reporting the code XQZ9, which no type has
//   .14  a port that accepts and stays silent
//   .15  nothing: the connection is refused
class ScanBenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    imagePath = WriteFile(dir, "vqn1.bin", image);
    fourByte = std::make_unique<TDevsim>(
        QStringList{"--bind", "127.0.5.10", "--keep-going", "--out", dir.filePath("a.out")});
    ASSERT_TRUE(fourByte->Started());
    port = fourByte->Port();
    twoByte = Device("127.0.5.11", {"--type", "Qe", "--out", dir.filePath("b.out")});
    bootloader = Device("127.0.5.12", {"--in-bootloader", "--out", dir.filePath("c.out")});
    unknown = Device("127.0.5.13", {"--type", "XQZ9", "--out", dir.filePath("d.out")});
    silent = std::make_unique<TSilentPort>("127.0.5.14", port);
    ASSERT_TRUE(silent->Ok());
  }

  std::unique_ptr<TDevsim> Device(const QString& address, QStringList args) {
    args << "--bind" << address << "--tcp" << QString::number(port) << "--keep-going";
    auto device = std::make_unique<TDevsim>(args);
    EXPECT_TRUE(device->Started()) << address.toStdString();
    return device;
  }

  QString Port() const { return QString::number(port); }

  // The frames a device's record shows it received.
  static QStringList FramesOf(const TDevsim& device) {
    QStringList frames;
    for (const QString& line : device.TranscriptSoFar().split('\n')) {
      const int at = line.indexOf("<- ");
      if (at >= 0) frames << line.mid(at + 3);
    }
    return frames;
  }

  static int ConnectionsOf(const TDevsim& device) {
    return int(device.TranscriptSoFar().count(QRegularExpression("connection \\d+, ")));
  }

  QTemporaryDir dir;
  const QByteArray image = MakeImage(5000, "VQN1");
  QString imagePath;
  int port = 0;
  std::unique_ptr<TDevsim> fourByte, twoByte, bootloader, unknown;
  std::unique_ptr<TSilentPort> silent;
};

TEST_F(ScanBenchTest, ScanFindsThePortsThatAcceptAndSendsThemNothing) {
  QElapsedTimer clock;
  clock.start();
  const TCliResult r = RunCli({"scan", "127.0.5.0/24", "--port", Port(), "--lang", "EN"});
  const qint64 ms = clock.elapsed();
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  // A /24 with almost nothing on it: one echo wait and one connection
  // time-out at most, side by side, with a wide margin for a busy machine.
  EXPECT_LT(ms, 3000);
  const QString echo = ::geteuid() == 0 ? "echo yes" : "echo ";
  const QStringList expected{"127.0.5.10", "127.0.5.11", "127.0.5.12", "127.0.5.13", "127.0.5.14"};
  ASSERT_EQ(r.OutLines.size(), expected.size() + 1) << Text(r.OutLines);
  for (int i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(r.OutLines[i].simplified().startsWith(expected[i] + " " + Port() + " " + echo))
        << r.OutLines[i].toStdString();
  }
  EXPECT_TRUE(r.OutLines.last().startsWith("254 of 254 addresses scanned, 5 found, "))
      << r.OutLines.last().toStdString();
  for (TDevsim* device : {fourByte.get(), twoByte.get(), bootloader.get(), unknown.get()}) {
    EXPECT_EQ(ConnectionsOf(*device), 1);
    EXPECT_EQ(FramesOf(*device), QStringList());
  }
}

TEST_F(ScanBenchTest, IdentifyAsksOnlyTheTypeAndTheDeviceThenTakesARun) {
  // What the device in its bootloader had seen as each connection to the
  // silent port opened, was asked and closed: type queries it was sent (it
  // ignores them), and connections that ended.
  struct TSeen {
    int n;
    TSilentPort::TEvent event;
    int asked, ended;
  };
  std::mutex seenLock;
  std::vector<TSeen> seen;
  const auto count = [](const QString& transcript) {
    return std::pair<int, int>(int(transcript.count("ignored")),
                               int(transcript.count("peer gone")));
  };
  silent->Watch([&](int n, TSilentPort::TEvent event) {
    const auto [asked, ended] = count(bootloader->TranscriptSoFar());
    const std::lock_guard<std::mutex> hold(seenLock);
    seen.push_back({n, event, asked, ended});
  });
  QElapsedTimer clock;
  clock.start();
  const TCliResult r =
      RunCli({"scan", "127.0.5.0/24", "--port", Port(), "--identify", "--json", "--lang", "EN"});
  const qint64 ms = clock.elapsed();
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_GT(ms, 10000);  // the run's own wait for a reply, not a shorter one
  // The silent ones are waited for side by side, not one after the other:
  // each one's type query went out before the other's 10 s wait had ended.
  // Seen from the silent port: as its query came, the bootloader's
  // connection had not ended yet; as the port was let go, the bootloader had
  // been sent its query. Load only moves these moments by far less than the
  // wait.
  // The port's thread sees the last close when it comes round to it.
  const auto allClosed = [&] {
    const std::lock_guard<std::mutex> hold(seenLock);
    const auto count = [&](TSilentPort::TEvent kind) {
      return std::count_if(seen.begin(), seen.end(),
                           [kind](const TSeen& e) { return e.event == kind; });
    };
    return !seen.empty() && count(TSilentPort::Opened) == count(TSilentPort::Closed);
  };
  QElapsedTimer waited;
  waited.start();
  while (!allClosed() && waited.elapsed() < 30000) QThread::msleep(20);
  const auto [asked, ended] = count(bootloader->TranscriptSoFar());
  ASSERT_GT(asked, 0);
  {
    const std::lock_guard<std::mutex> hold(seenLock);
    ASSERT_FALSE(seen.empty());
    const int last = seen.back().n;
    std::optional<TSeen> query, closed;
    for (const TSeen& event : seen) {
      if (event.n == last && event.event == TSilentPort::Asked) query = event;
      if (event.n == last && event.event == TSilentPort::Closed) closed = event;
    }
    ASSERT_TRUE(query && closed);
    EXPECT_LT(query->ended, ended)
        << "the bootloader's wait had ended before the silent port's began";
    EXPECT_EQ(closed->asked, asked)
        << "the bootloader's wait began after the silent port's had ended";
  }

  QMap<QString, QJsonObject> devices;
  QJsonObject summary;
  for (const QString& line : r.OutLines) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    ASSERT_FALSE(event.isEmpty()) << line.toStdString();
    if (event["event"] == "device") devices[event["address"].toString()] = event;
    if (event["event"] == "summary") summary = event;
  }
  struct TRow {
    const char* address;
    QJsonValue code;
    const char* label;
    QJsonValue form;
    const char* answer;
  };
  const TRow rows[] = {
      {"127.0.5.10", "VQN1", "Firmware for device type E", 4, "type"},
      {"127.0.5.11", "Qe", "Firmware for device type A", 2, "type"},
      {"127.0.5.12", QJsonValue::Null, "no answer to the type query", QJsonValue::Null, "none"},
      {"127.0.5.13", "XQZ9", "unknown type", 4, "unknown"},
      {"127.0.5.14", QJsonValue::Null, "no answer to the type query", QJsonValue::Null, "none"},
  };
  ASSERT_EQ(devices.size(), int(std::size(rows))) << Text(r.OutLines);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.address);
    const QJsonObject d = devices[row.address];
    EXPECT_EQ(d["port"].toInt(), port);
    EXPECT_EQ(d["echo"].isBool(), true);
    if (::geteuid() == 0) {
      EXPECT_TRUE(d["echo"].toBool());
    }
    EXPECT_EQ(d["type_code"], row.code);
    EXPECT_EQ(d["label"].toString(), row.label);
    EXPECT_EQ(d["form"], row.form);
    EXPECT_EQ(d["answer"].toString(), row.answer);
  }
  EXPECT_EQ(summary["scanned"].toInt(), 254);
  EXPECT_EQ(summary["found"].toInt(), 5);
  EXPECT_TRUE(summary["seconds"].isDouble());

  // The type query and nothing else: no boot switch, the device stays in its
  // application; the one in its bootloader takes no frame of its own.
  EXPECT_EQ(FramesOf(*fourByte), QStringList{"ChAnGe"});
  EXPECT_EQ(FramesOf(*twoByte), QStringList{"ChAnGe"});
  EXPECT_EQ(FramesOf(*unknown), QStringList{"ChAnGe"});
  EXPECT_EQ(FramesOf(*bootloader), QStringList());

  const TCliResult run =
      RunCli({"program", "--lan", "127.0.5.10:" + Port(), imagePath, "--lang", "EN"});
  EXPECT_EQ(run.ExitCode, 0) << Text(run.OutLines);
  QFile received(dir.filePath("a.out"));
  ASSERT_TRUE(received.open(QIODevice::ReadOnly));
  EXPECT_EQ(received.readAll(), image);
}

TEST_F(ScanBenchTest, ProgramScanProgramsExactlyTheDevicesOfTheImagesType) {
  const TCliResult r =
      RunCli({"program", "--scan", "127.0.5.9-16", "--port", Port(), imagePath, "--lang", "EN"});
  EXPECT_EQ(r.ExitCode, 0) << Text(r.OutLines) << r.Err.toStdString();
  const QString a = "127.0.5.10:" + Port();
  const QStringList summary = r.OutLines.mid(r.OutLines.size() - 6);
  ASSERT_EQ(summary.size(), 6) << Text(r.OutLines);
  EXPECT_TRUE(summary[0].startsWith(a + "  programmed")) << Text(summary);
  const std::pair<QString, QString> skipped[] = {
      {"127.0.5.11", "another device type (Qe, Firmware for device type A)"},
      {"127.0.5.12", "no answer to the type query"},
      {"127.0.5.13", "unknown type (XQZ9)"},
      {"127.0.5.14", "no answer to the type query"},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QString line = summary[1 + i];
    EXPECT_TRUE(line.startsWith(skipped[i].first + ":" + Port())) << line.toStdString();
    EXPECT_TRUE(line.contains("skipped")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(skipped[i].second)) << line.toStdString();
  }
  EXPECT_EQ(summary[5], "1 programmed, 0 failed, 0 stopped, 4 skipped");
  EXPECT_TRUE(r.OutLines.contains("[" + a + "] Task accomplished")) << Text(r.OutLines);

  QFile received(dir.filePath("a.out"));
  ASSERT_TRUE(received.open(QIODevice::ReadOnly));
  EXPECT_EQ(received.readAll(), image);
  // The others got the type query and not a frame more; the second VQN1
  // device, in its bootloader, was never greeted.
  EXPECT_EQ(FramesOf(*twoByte), QStringList{"ChAnGe"});
  EXPECT_EQ(FramesOf(*unknown), QStringList{"ChAnGe"});
  EXPECT_EQ(FramesOf(*bootloader), QStringList());
  for (const char* name : {"b.out", "c.out", "d.out"})
    EXPECT_FALSE(QFile::exists(dir.filePath(name)));
}

TEST_F(ScanBenchTest, DryRunSendsNothingButTheTypeQueries) {
  const TCliResult r = RunCli({"program", "--scan", "127.0.5.9-16", "--port", Port(), imagePath,
                               "--dry-run", "--json", "--override", "--lang", "EN"});
  EXPECT_EQ(r.ExitCode, 0) << Text(r.OutLines);
  QStringList chosen;
  QMap<QString, QString> reasons;
  QJsonObject summary;
  for (const QString& line : r.OutLines) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    if (event["event"] == "chosen") chosen << event["target"].toString();
    if (event["event"] == "skipped")
      reasons[event["target"].toString().section(':', 0, 0)] = event["reason"].toString();
    if (event["event"] == "summary") summary = event;
    EXPECT_NE(event["event"], "result") << line.toStdString();
  }
  // --override does not widen the choice.
  EXPECT_EQ(chosen, QStringList{"127.0.5.10:" + Port()});
  const QMap<QString, QString> expected{{"127.0.5.11", "other-type"},
                                        {"127.0.5.12", "silent"},
                                        {"127.0.5.13", "unknown-code"},
                                        {"127.0.5.14", "silent"}};
  EXPECT_EQ(reasons, expected);
  EXPECT_EQ(summary["programmed"].toInt(), 0);
  EXPECT_EQ(summary["skipped"].toInt(), 4);
  EXPECT_EQ(summary["chosen"].toInt(), 1);
  EXPECT_TRUE(summary["dry_run"].toBool());
  for (TDevsim* device : {fourByte.get(), twoByte.get(), unknown.get()})
    EXPECT_EQ(FramesOf(*device), QStringList{"ChAnGe"});
  EXPECT_EQ(FramesOf(*bootloader), QStringList());
  EXPECT_FALSE(QFile::exists(dir.filePath("a.out")));
}

TEST_F(ScanBenchTest, NothingOfTheImagesTypeFoundProgramsNone) {
  const QString other = WriteFile(dir, "zik2.bin", MakeImage(5000, "ZIK2"));
  const TCliResult r =
      RunCli({"program", "--scan", "127.0.5.11-13", "--port", Port(), other, "--lang", "EN"});
  EXPECT_EQ(r.ExitCode, 1) << Text(r.OutLines);
  ASSERT_FALSE(r.OutLines.isEmpty());
  EXPECT_EQ(r.OutLines.last(), "0 programmed, 0 failed, 0 stopped, 3 skipped");
}

TEST_F(ScanBenchTest, BadCommandLinesEndBeforeAnythingIsSent) {
  const QStringList cases[] = {
      {"scan", "127.0.5.0/15"},
      {"scan", "127.0.0.0/8"},
      {"scan", "127.0.5.10/33"},
      {"scan", "127.0.5"},
      {"scan", "127.0.5.10-9"},
      {"scan", "localhost"},
      {"scan", "device.local/24"},
      {"scan", "127.0.5.10", "--port", "0"},
      {"scan", "127.0.5.10", "--timeout", "soon"},
      {"scan", "127.0.5.10", "--jobs", "0"},
      {"scan", "127.0.5.10", "--lan", "127.0.5.10"},
      {"program", "--scan", "127.0.0.0/12", imagePath},
      {"program", "--scan", "printer", imagePath},
      {"program", "--scan", "127.0.5.10", "--lan", "127.0.5.10", imagePath},
      {"program", "--lan", "127.0.5.10", "--dry-run", imagePath},
      // The file is checked before the scan begins.
      {"program", "--scan", "127.0.5.10", dir.filePath("missing.bin")},
  };
  for (QStringList args : cases) {
    SCOPED_TRACE(Text(args));
    args << "--lang"
         << "EN";
    if (!args.contains("--port")) args << "--port" << Port();
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_FALSE(r.Err.trimmed().isEmpty());
    EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);
  }
  const TCliResult wide = RunCli({"scan", "127.0.0.0/8", "--lang", "EN"});
  EXPECT_TRUE(wide.Err.contains("wider than /16")) << wide.Err.toStdString();
  const TCliResult name = RunCli({"scan", "localhost", "--lang", "EN"});
  EXPECT_TRUE(name.Err.contains("names are not looked up")) << name.Err.toStdString();
  EXPECT_EQ(ConnectionsOf(*fourByte), 0);
}

TEST_F(ScanBenchTest, CtrlCStopsTheScan) {
  QProcess cli;
  cli.start(ToolPath("vardel-cli"),
            {"scan", "127.0.5.14", "--port", Port(), "--identify", "--lang", "EN"});
  ASSERT_TRUE(cli.waitForStarted());
  // The scan has begun once its connection waits at the silent port; it then
  // waits up to 10 s for the type reply that never comes.
  ASSERT_TRUE(silent->Connected(30000));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(SignalChild(cli.processId(), SIGINT));
  ASSERT_TRUE(cli.waitForFinished(30000));
  EXPECT_LT(clock.elapsed(), 5000) << "the scan went on after the signal";
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 130);
}

}  // namespace
