// The run engine: a run on its own thread against scripted devices on
// loopback TCP and pseudo-terminals. What the observer hears, the progress,
// the result, and stopping a run in each of its waits.

#include "programming/run_engine.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "com_pty.h"
#include "common/errors.h"
#include "english_messages.h"
#include "links/serial_link.h"
#include "links/stop_signal.h"
#include "pty_device.h"
#include "run_observer.h"
#include "support/closed_port.h"
#include "support/images.h"
#include "support/loopback_peer.h"
#include "support/programming/loopback_device.h"
#include "support/programming/short_timings.h"
#include "support/run_texts.h"

namespace {

const QString Opening = "Opening TCP/IP connection...";
const QString Checking = "Checking the device firmware...";
const QString Switching = "Switching to BOOT mode...";
const QString Connecting = "Connecting to bootloader...";
const QString Sending = "Sending data...";
const QStringList LanHead = LanRunHead();

TExpectedType Expect(const QByteArray& code) {
  TExpectedType expected;
  std::memcpy(expected.code.data(), code.constData(), size_t(code.size()));
  expected.shortForm = code.size() == 2;
  return expected;
}

TRunRequest LanRequest(int port, int imageSize = 5000) {
  TRunRequest request;
  request.transport = TTransportKind::Lan;
  request.lanHost = "127.0.0.1";
  request.lanPort = port;
  request.image = std::make_shared<const QByteArray>(PatternImage(imageSize));
  request.expected = Expect("VQN1");
  request.lanTimings = LoopbackLanTimings();
  return request;
}

TRunRequest ComRequest(const QString& devicePath, int imageSize = 5000) {
  TRunRequest request;
  request.transport = TTransportKind::Com;
  request.comName = "COM3";
  request.comDevicePath = devicePath;
  request.image = std::make_shared<const QByteArray>(PatternImage(imageSize));
  request.expected = Expect("GT");
  request.comTimings.procedure = {10, 10};
  return request;
}

class RunEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { UseEnglishMessages(); }
  void TearDown() override { ResetMessageCatalogue(); }

  TRunResult RunToEnd(TRunRequest request) {
    const auto run = TProgrammingRun::Start(std::move(request), observer);
    EXPECT_TRUE(run->Wait(30000));
    return run->Result();
  }

  TRecordingObserver observer;
};

TEST_F(RunEngineTest, ObserverHearsTheLogProgressAndOneResult) {
  DeviceOnLoopback device("VQN1");
  const TRunResult result = RunToEnd(LanRequest(device.Port(), 10000));

  EXPECT_EQ(observer.Lines(), LanHead + QStringList({Checking, Switching, Connecting, Sending,
                                                     "...", BannerLine, "Task accomplished"}));
  EXPECT_EQ(device.Received(), PatternImage(10000));
  EXPECT_EQ(result.outcome, TRunOutcome::Succeeded);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.stage, TRunStage::Done);
  EXPECT_TRUE(result.cause.isEmpty());
  ASSERT_EQ(observer.Results().size(), 1u);
  EXPECT_EQ(observer.Events().last(), "finished");

  // The stages in their order, then one report per acknowledged block; the
  // total is reached once, by the last.
  const std::vector<TRunStage> stages = {
      TRunStage::EchoRequest, TRunStage::Connecting,       TRunStage::TypeQuery,
      TRunStage::TypeTest,    TRunStage::BootSwitch,       TRunStage::Reconnecting,
      TRunStage::Greeting,    TRunStage::SizeAnnouncement, TRunStage::Blocks};
  const auto progress = observer.Progress();
  ASSERT_EQ(progress.size(), stages.size() + 3);
  for (size_t i = 0; i < stages.size(); ++i) {
    EXPECT_EQ(progress[i].stage, stages[i]) << i;
    EXPECT_EQ(progress[i].bytesSent, 0) << i;
    EXPECT_EQ(progress[i].totalBytes, 10000) << i;
    EXPECT_EQ(progress[i].blockCount, 3) << i;
  }
  const qint64 sent[] = {4096, 8192, 10000};
  for (int b = 0; b < 3; ++b) {
    const TRunProgress& p = progress[stages.size() + b];
    EXPECT_EQ(p.stage, TRunStage::Blocks);
    EXPECT_EQ(p.bytesSent, sent[b]);
    EXPECT_EQ(p.blocksSent, b + 1);
  }
}

// A device that takes an image of `imageSize` bytes and answers the block
// `refused` with `reply` (nothing at all when empty), acknowledging everything
// else. It holds its last acknowledgement back a while and raises
// `lastAckSent` just before it goes out.
std::vector<LoopbackPeer::Handler> BlockDevice(int imageSize, int refused, const QByteArray& reply,
                                               std::atomic<bool>* lastAckSent = nullptr) {
  const auto application = [](PeerConnection& c) {
    c.Receive(6);
    c.Send(Hex("0100") + "VQN1");
    c.Receive(5);
    c.Send(Hex("aaaa"));
    c.AwaitClose();
  };
  const auto bootloader = [=](PeerConnection& c) {
    for (const int size : {4, 5}) {  // greeting and size
      c.Receive(size);
      c.Send(Hex("aaaa"));
    }
    const int blocks = (imageSize + 4095) / 4096;
    for (int b = 0; b < blocks; ++b) {
      c.Receive(3);
      c.Send(Hex("aaaa"));
      c.Receive(qMin(4096, imageSize - b * 4096) + 4);
      if (b == refused) {
        if (!reply.isEmpty()) c.Send(reply);
        break;
      }
      if (b == blocks - 1 && lastAckSent != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        *lastAckSent = true;
      }
      c.Send(Hex("aaaa"));
    }
    c.AwaitClose();
  };
  return {application, bootloader};
}

// What the run reported as sent, block by block, once the blocks began.
std::vector<qint64> SentDuringBlocks(const std::vector<TRunProgress>& progress) {
  std::vector<qint64> sent;
  bool blocks = false;
  for (const TRunProgress& p : progress) {
    // The report that enters the stage comes before any block.
    if (blocks) sent.push_back(p.bytesSent);
    blocks = blocks || p.stage == TRunStage::Blocks;
  }
  return sent;
}

// Progress counts what the device acknowledged: a block it refuses, with any
// refusal or with silence, adds nothing, and the run never reaches the total.
TEST_F(RunEngineTest, ARefusedBlockAddsNoProgress) {
  struct {
    const char* name;
    QByteArray reply;
  } const refusals[] = {{"check failed", Hex("cccc")}, {"out of range", Hex("fefe")},
                        {"flash error", Hex("6565")},  {"unknown reply", Hex("1122")},
                        {"a lone byte", Hex("aa")},    {"silence", {}}};
  // 4096 + 4096 + 1808 bytes: the first block and the short last one refused.
  const struct {
    int block;
    std::vector<qint64> acknowledged;
  } blocks[] = {{0, {}}, {2, {4096, 8192}}};
  for (const auto& refusal : refusals) {
    for (const auto& refused : blocks) {
      SCOPED_TRACE(std::string(refusal.name) + ", block " + std::to_string(refused.block));
      TRecordingObserver fresh;
      LoopbackPeer peer(BlockDevice(10000, refused.block, refusal.reply));
      TRunRequest request = LanRequest(peer.Port(), 10000);
      request.lanTimings.replyWaitMs = 300;
      const auto run = TProgrammingRun::Start(request, fresh);
      ASSERT_TRUE(run->Wait(30000));
      EXPECT_FALSE(run->Result().Succeeded());
      EXPECT_EQ(run->Result().stage, TRunStage::Blocks);
      EXPECT_EQ(SentDuringBlocks(fresh.Progress()), refused.acknowledged);
      for (const TRunProgress& p : fresh.Progress()) EXPECT_LT(p.bytesSent, 10000);
    }
  }
}

// The whole image counts as sent once, when its last acknowledgement has come.
TEST_F(RunEngineTest, ProgressReachesTheTotalOnceOnTheLastAcknowledgement) {
  std::atomic<bool> lastAckSent{false};
  LoopbackPeer peer(BlockDevice(10000, -1, {}, &lastAckSent));
  int totals = 0;
  bool totalBeforeTheAck = false;
  observer.onProgress = [&](const TRunProgress& p) {
    if (p.bytesSent != p.totalBytes) return;
    ++totals;
    totalBeforeTheAck = totalBeforeTheAck || !lastAckSent;
  };
  const TRunResult result = RunToEnd(LanRequest(peer.Port(), 10000));
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(totals, 1);
  EXPECT_FALSE(totalBeforeTheAck);
  EXPECT_EQ(SentDuringBlocks(observer.Progress()), (std::vector<qint64>{4096, 8192, 10000}));
}

TEST_F(RunEngineTest, EndsThatAreNoRunCode) {
  struct Case {
    const char* name;
    TEchoRequest echo;
    TRunOutcome outcome;
    int code;
    QStringList lines;
    QString cause;
  } cases[] = {
      {"no echo reply",
       [](const QString&, int) { return false; },
       TRunOutcome::NoEchoReply,
       RunNoEchoReply,
       {"Device connecting error!"},
       {}},
      {"echo request fails",
       [](const QString& host, int) -> bool { throw VardelError(host + ": not reachable"); },
       TRunOutcome::NotStarted,
       RunNotStarted,
       {},
       "127.0.0.1: not reachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingObserver fresh;
    const TClosedPort closed;
    TRunRequest request = LanRequest(closed.Port());
    request.lanTimings.echoRequest = c.echo;
    const auto run = TProgrammingRun::Start(request, fresh);
    ASSERT_TRUE(run->Wait(10000));
    const TRunResult result = run->Result();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.stage, TRunStage::EchoRequest);
    EXPECT_EQ(result.cause, c.cause);
    EXPECT_EQ(fresh.Lines(), c.lines);
    EXPECT_EQ(fresh.Results().size(), 1u);
  }
}

TEST_F(RunEngineTest, RefusedConnectionEndsWithCode1AndTheSystemsWords) {
  const TClosedPort closed;
  const TRunResult result = RunToEnd(LanRequest(closed.Port()));
  EXPECT_EQ(observer.Lines(), LanHead + QStringList({"Device connecting error!", FailureLine,
                                                     "Error has occured #1"}));
  EXPECT_EQ(result.outcome, TRunOutcome::Failed);
  EXPECT_EQ(result.code, RunConnectFailed);
  EXPECT_EQ(result.stage, TRunStage::Connecting);
  EXPECT_EQ(result.cause, "Connection refused");
}

TEST_F(RunEngineTest, ComPortThatCannotBeOpenedIsNotStarted) {
  const TRunResult result = RunToEnd(ComRequest("/nonexistent/ttyVardel"));
  EXPECT_EQ(result.outcome, TRunOutcome::NotStarted);
  EXPECT_TRUE(result.cause.contains("No such file or directory")) << result.cause.toStdString();
  EXPECT_TRUE(observer.Lines().isEmpty());
}

TEST_F(RunEngineTest, RunsSideBySideShareNothing) {
  // Two devices of different types, each run with its own image and type.
  DeviceOnLoopback first("VQN1");
  DeviceOnLoopback second("GMTZ");
  TRecordingObserver firstObserver, secondObserver;
  TRunRequest a = LanRequest(first.Port(), 9000);
  TRunRequest b = LanRequest(second.Port(), 4097);
  b.expected = Expect("GMTZ");
  const auto runA = TProgrammingRun::Start(a, firstObserver);
  const auto runB = TProgrammingRun::Start(b, secondObserver);
  ASSERT_TRUE(runA->Wait(30000));
  ASSERT_TRUE(runB->Wait(30000));
  EXPECT_TRUE(runA->Result().Succeeded());
  EXPECT_TRUE(runB->Result().Succeeded());
  EXPECT_EQ(first.Received(), PatternImage(9000));
  EXPECT_EQ(second.Received(), PatternImage(4097));
}

TEST_F(RunEngineTest, DestroyingARunStopsIt) {
  std::promise<void> queried;
  LoopbackPeer peer({[&](PeerConnection& c) {
    c.Receive(6);
    queried.set_value();
    c.AwaitClose(20000);
  }});
  TRunRequest request = LanRequest(peer.Port());
  request.lanTimings.replyWaitMs = 20000;
  auto run = TProgrammingRun::Start(request, observer);
  queried.get_future().wait();
  QElapsedTimer clock;
  clock.start();
  run.reset();
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(observer.Lines().mid(observer.Lines().size() - 3), StoppedTail);
}

TEST_F(RunEngineTest, DeviceThatKeepsTalkingHoldsTheRunForASecondAtMost) {
  std::atomic<bool> quiet{false};
  LoopbackPeer peer({[&](PeerConnection& c) {
    QElapsedTimer talking;
    talking.start();
    while (!quiet && talking.elapsed() < 8000) {
      c.Send(QByteArray(64, 'x'));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }});
  TRunRequest request = LanRequest(peer.Port());
  request.lanTimings.drainFirstMs = 100;
  request.lanTimings.drainNextMs = 10;
  QElapsedTimer clock;
  clock.start();
  // After a second of clearing the run goes on: the chatter reads as a
  // 2-byte type code.
  const TRunResult result = RunToEnd(request);
  EXPECT_LT(clock.elapsed(), 3000);
  quiet = true;
  EXPECT_EQ(observer.Lines(), LanHead + QStringList({Checking, "! INVALID DEVICE TYPE ! xx",
                                                     FailureLine, "Error has occured #6"}));
  EXPECT_EQ(result.code, RunTwoByteTypeRejected);
}

TEST_F(RunEngineTest, ExecuteRunOnTheCallersThreadStoppedBeforeItBegan) {
  TStopSignal stop;
  stop.Request();
  const TClosedPort closed;
  const TRunResult result = ExecuteRun(LanRequest(closed.Port()), observer, stop);
  EXPECT_TRUE(result.Stopped());
  EXPECT_EQ(result.stage, TRunStage::EchoRequest);
  EXPECT_EQ(observer.Lines(), StoppedTail);
  EXPECT_EQ(observer.Results().size(), 1u);
}

// ---- stopping a run in each of its waits ----

// Ends a run by a stop request from the test's thread a little after `ready`
// is set, when the run has surely gone into its wait, and tells how long the
// run took to end after the request.
qint64 StopWhenReady(TProgrammingRun& run, std::future<void> ready) {
  if (ready.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QElapsedTimer clock;
  clock.start();
  run.Stop();
  if (!run.Wait(10000)) return -1;
  return clock.elapsed();
}

struct TLanStopCase {
  const char* name;
  TRunStage stage;              // where the run is stopped
  QStringList linesBeforeStop;  // after the opening lines
};

class LanStopTest : public RunEngineTest, public ::testing::WithParamInterface<TLanStopCase> {};

void PrintTo(const TLanStopCase& c, std::ostream* out) { *out << c.name; }

TEST_P(LanStopTest, EndsWithinASecondAndSendsNothingMore) {
  const TLanStopCase& c = GetParam();
  std::promise<void> ready;
  const auto readyNow = [&] { ready.set_value(); };
  // What the device got on each connection after its last expected frame,
  // and whether the loader closed the connection then.
  QByteArray after[2];
  bool closed[2] = {false, false};
  const auto rest = [&](PeerConnection& conn, int connection) {
    after[connection] = conn.ReceiveUntilClose(&closed[connection], 20000);
  };
  TRunRequest request;
  std::vector<LoopbackPeer::Handler> handlers;
  if (c.stage == TRunStage::TypeQuery) {
    handlers = {[&](PeerConnection& conn) {
      conn.Receive(6);
      readyNow();
      rest(conn, 0);
    }};
  } else {
    handlers = {[&](PeerConnection& conn) {
                  conn.Receive(6);
                  conn.Send(Hex("0100") + "VQN1");
                  conn.Receive(5);
                  conn.Send(Hex("aaaa"));
                  rest(conn, 0);
                },
                [&](PeerConnection& conn) {
                  if (c.stage == TRunStage::Blocks) {
                    for (int size : {4, 5, 3}) {
                      conn.Receive(size);
                      conn.Send(Hex("aaaa"));
                    }
                    conn.Receive(4100);
                    readyNow();
                  }
                  rest(conn, 1);
                }};
  }
  auto peer = std::make_unique<LoopbackPeer>(handlers);
  request = LanRequest(peer->Port());
  request.lanTimings.replyWaitMs = 20000;
  if (c.stage == TRunStage::Reconnecting) {
    // Stopped in the wait between closing and opening again.
    request.lanTimings.rebootCloseWaitMs = 20000;
    observer.onProgress = [&](const TRunProgress& p) {
      if (p.stage == TRunStage::Reconnecting) readyNow();
    };
  }
  if (c.stage == TRunStage::Greeting) {
    // Stopped in the wait after opening again, before the greeting.
    request.lanTimings.rebootOpenWaitMs = 20000;
    observer.onLine = [&](const QString& line) {
      if (line == Switching) readyNow();
    };
  }
  const auto run = TProgrammingRun::Start(request, observer);
  const qint64 tookMs = StopWhenReady(*run, ready.get_future());
  const int accepted = peer->Accepted();
  peer.reset();

  EXPECT_GE(tookMs, 0);
  EXPECT_LT(tookMs, 1000);
  EXPECT_EQ(observer.Lines(), LanHead + c.linesBeforeStop + StoppedTail);
  const TRunResult result = run->Result();
  EXPECT_TRUE(result.Stopped());
  EXPECT_EQ(result.outcome, TRunOutcome::Failed);
  EXPECT_EQ(result.stage, c.stage == TRunStage::Greeting ? TRunStage::Reconnecting : c.stage);
  for (int i = 0; i < accepted; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(after[i].isEmpty()) << after[i].toHex().toStdString();
    EXPECT_TRUE(closed[i]);
  }
  // Stopped before opening again: the device never saw a second connection.
  EXPECT_EQ(accepted, c.stage == TRunStage::Reconnecting ? 1 : int(handlers.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LanStopTest,
    ::testing::Values(
        TLanStopCase{"TypeQueryReply", TRunStage::TypeQuery, {Checking}},
        TLanStopCase{"WaitBeforeReopening", TRunStage::Reconnecting, {Checking}},
        // Greeting stands for the wait after opening again, which comes before it.
        TLanStopCase{"WaitAfterReopening", TRunStage::Greeting, {Checking, Switching}},
        TLanStopCase{"BlockReply", TRunStage::Blocks, {Checking, Switching, Connecting, Sending}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- COM ----

class ComEngineTest : public RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    ASSERT_TRUE(pty.Ok());
  }

  // The steps of a device that answers the type query with a 2-byte code and
  // acknowledges everything up to and including the first block's header.
  static std::vector<TPtyDevice::TStep> UpToFirstHeader() {
    const auto answer = [](const char* hex) { return [hex](TPty& line) { line.Send(Hex(hex)); }; };
    return {{6, answer("4754")},    // ChAnGe -> "GT"
            {11, answer("aaaa")},   // StArT
            {15, answer("aaaa")},   // BoOt
            {20, answer("aaaa")},   // size
            {23, answer("aaaa")}};  // header of block 0
  }

  TPty pty;
};

TEST_F(ComEngineTest, SuccessfulRunOverAPseudoTerminal) {
  auto steps = UpToFirstHeader();
  steps.push_back({23 + 4100, [](TPty& line) { line.Send(Hex("aaaa")); }});
  steps.push_back({23 + 4100 + 3, [](TPty& line) { line.Send(Hex("aaaa")); }});
  steps.push_back({23 + 4100 + 3 + 908, [](TPty& line) { line.Send(Hex("aaaa")); }});
  TPtyDevice device(pty, pty.MasterFd(), steps);
  const TRunResult result = RunToEnd(ComRequest(pty.SlavePath()));
  EXPECT_EQ(observer.Lines(),
            QStringList({BannerLine, BannerRuleLine, "Otwieranie portu COM3", Checking, Switching,
                         Connecting, Sending, "..", BannerLine, "Task accomplished"}));
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(device.Received().size(), 23 + 4100 + 3 + 908);
}

TEST_F(ComEngineTest, FourByteCodeCutShortIsRejectedWithTheBytesThatCame) {
  // "GT2" and then nothing: zeros where nothing came would read as GT2\0.
  for (const bool override : {false, true}) {
    SCOPED_TRACE(override);
    TRecordingObserver fresh;
    TPty line;
    ASSERT_TRUE(line.Ok());
    TPtyDevice device(line, line.MasterFd(),
                      {{6, [](TPty& l) { l.Send(Hex("0100") + "GT2"); }},
                       {11, [](TPty& l) { l.Send(Hex("aaaa")); }}});
    TRunRequest request = ComRequest(line.SlavePath());
    request.expected = Expect(QByteArray("GT2\0", 4));
    request.serviceOverride = override;
    request.comTimings.serial = {200, 200, 200, 100, 1000};
    const auto run = TProgrammingRun::Start(request, fresh);
    ASSERT_TRUE(run->Wait(30000));
    const QStringList lines = fresh.Lines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[4], "! INVALID DEVICE TYPE ! GT2");
    if (!override) {
      EXPECT_EQ(run->Result().code, RunFourByteTypeRejected);
      EXPECT_EQ(lines.size(), 7);
    } else {
      // Past the type test: the boot switch went out.
      EXPECT_EQ(lines[5], Switching);
    }
  }
}

// Counts the ports the run has opened; set as the port's opening hook.
std::atomic<int> portsOpened{0};

// A stop asked once the run has begun, while it opens its port, is taken in
// before the first frame: the device gets nothing, not even the type query.
TEST_F(ComEngineTest, AStopAskedWhileThePortOpensSendsNothing) {
  portsOpened = 0;
  SerialLink::openedHookForTest = [] { ++portsOpened; };
  TRunRequest request = ComRequest(pty.SlavePath());
  // Short waits, so that a run that wrongly goes on ends soon.
  request.comTimings.serial = {200, 200, 200, 100, 1000};
  request.stopWanted = [] { return portsOpened > 0; };
  const TRunResult result = RunToEnd(request);
  SerialLink::openedHookForTest = nullptr;

  EXPECT_EQ(portsOpened, 1);
  EXPECT_TRUE(result.Stopped());
  EXPECT_EQ(result.stage, TRunStage::Connecting);
  EXPECT_EQ(observer.Lines(), StoppedTail);
  EXPECT_EQ(pty.Received(), QByteArray());
}

struct TComStopCase {
  const char* name;
  TRunStage stage;
  int stopAtBytes;  // the device tells the test to stop once it has these
  bool stallBlock;  // the line takes no byte of the block
  QStringList linesBeforeStop;
};

void PrintTo(const TComStopCase& c, std::ostream* out) { *out << c.name; }

class ComStopTest : public ComEngineTest, public ::testing::WithParamInterface<TComStopCase> {};

TEST_P(ComStopTest, EndsWithinASecondAndSendsNothingMore) {
  const TComStopCase& c = GetParam();
  std::promise<void> ready;
  std::vector<TPtyDevice::TStep> steps;
  if (c.stage != TRunStage::TypeQuery) steps = UpToFirstHeader();
  if (c.stallBlock) {
    // The line stalls before the header's acknowledgement: the block's
    // write cannot complete.
    steps.back().second = [](TPty& line) {
      line.StopOutput();
      line.Send(Hex("aaaa"));
    };
    steps.push_back({23, [&](TPty&) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(200));
                       ready.set_value();
                     }});
  } else if (c.stopAtBytes > 0) {
    steps.push_back({c.stopAtBytes, [&](TPty&) { ready.set_value(); }});
  }
  TPtyDevice device(pty, pty.MasterFd(), steps);
  TRunRequest request = ComRequest(pty.SlavePath());
  if (c.stage == TRunStage::Reconnecting) {
    request.comTimings.procedure = {20000, 20000};
    observer.onProgress = [&](const TRunProgress& p) {
      if (p.stage == TRunStage::Reconnecting) ready.set_value();
    };
  }
  const auto run = TProgrammingRun::Start(request, observer);
  const qint64 tookMs = StopWhenReady(*run, ready.get_future());
  const int sentAtStop = int(device.Received().size());
  pty.RestartOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_GE(tookMs, 0);
  EXPECT_LT(tookMs, 1000);
  EXPECT_EQ(observer.Lines(), QStringList({BannerLine, BannerRuleLine, "Otwieranie portu COM3"}) +
                                  c.linesBeforeStop + StoppedTail);
  EXPECT_TRUE(run->Result().Stopped());
  EXPECT_EQ(run->Result().stage, c.stage);
  // Nothing after the stop, not even the rest of a block held up by the line.
  EXPECT_EQ(device.Received().size(), sentAtStop);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ComStopTest,
    ::testing::Values(TComStopCase{"TypeQueryReply", TRunStage::TypeQuery, 6, false, {Checking}},
                      TComStopCase{
                          "ReconnectionWait", TRunStage::Reconnecting, 0, false, {Checking}},
                      TComStopCase{"BlockWriteOnAStalledLine",
                                   TRunStage::Blocks,
                                   0,
                                   true,
                                   {Checking, Switching, Connecting, Sending}},
                      TComStopCase{"BlockReply",
                                   TRunStage::Blocks,
                                   23 + 4100,
                                   false,
                                   {Checking, Switching, Connecting, Sending}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
