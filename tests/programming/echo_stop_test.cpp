// A LAN run stopped while its echo request waits for a reply that does not
// come: the wait ends at once (through the helper too, when the echo goes
// through it), the run ends as stopped, and no connection is tried. The run
// starts in a network namespace whose kernel answers no echo (needs root);
// its thread is born there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "programming/run_engine.h"
#include "run_observer.h"
#include "support/own_network.h"

namespace {

TEST(EchoStop, StopDuringTheEchoEndsTheRunAtOnce) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root: a network namespace of its own";
  TOwnNetwork network;
  network.silent = true;
  std::string error;
  const bool ran = network.Run(
      [] {
        TRunRequest request;
        request.transport = TTransportKind::Lan;
        request.lanHost = "127.0.0.1";
        request.lanPort = 9;  // never reached
        request.image = std::make_shared<const QByteArray>(5000, '\x5A');
        request.lanTimings.icmpTimeoutMs = 10000;
        TRecordingObserver observer;
        const auto start = std::chrono::steady_clock::now();
        const auto run = TProgrammingRun::Start(request, observer);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run->Stop();
        ASSERT_TRUE(run->Wait(9000)) << "the echo's wait was not cut short";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        const TRunResult result = run->Result();
        EXPECT_EQ(result.code, RunStoppedByUser);
        EXPECT_EQ(result.stage, TRunStage::EchoRequest);
        EXPECT_EQ(TOwnNetwork::OutEchos(), 1);
        EXPECT_FALSE(observer.Lines().contains("Opening TCP/IP connection..."));
      },
      &error);
  EXPECT_TRUE(ran) << error;
}

}  // namespace
