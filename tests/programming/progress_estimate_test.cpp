// The rate and time left shown while a run sends its blocks, and the texts
// the window and vardel-cli show for them.

#include "programming/progress_estimate.h"

#include <gtest/gtest.h>

#include "lang/ulngstrings.h"

namespace {

constexpr qint64 Kib400 = 400 * 1024;

TRunProgress At(TRunStage stage, int blocks, qint64 total = Kib400) {
  TRunProgress p;
  p.stage = stage;
  p.totalBytes = total;
  p.blockCount = int((total + 4095) / 4096);
  p.blocksSent = blocks;
  p.bytesSent = qMin<qint64>(qint64(blocks) * 4096, total);
  return p;
}

class ProgressEstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<int, const char*> english[] = {
        {MsgPercent, "%1 %"},
        {MsgKibOfTotal, "%1 / %2 KiB"},
        {MsgRateMinutes, "%1 KiB/s, %2 min left"},
        {MsgRateSeconds, "%1 KiB/s, %2 s left"},
        {MsgStageFirst + int(TRunStage::Greeting), "Connecting to the bootloader"},
        {MsgStageFirst + int(TRunStage::Blocks), "Sending"},
    };
    for (const auto& [n, text] : english) SetMsg(n, QString::fromUtf8(text));
  }
  void TearDown() override { ResetMessageCatalogue(); }

  // Blocks acknowledged every `msPerBlock`, from the start of the blocks at 0.
  void SendBlocks(int from, int to, qint64 msPerBlock) {
    for (int b = from; b <= to; ++b) {
      now += msPerBlock;
      estimate.Add(At(TRunStage::Blocks, b), now);
    }
  }

  TProgressEstimate estimate{8};
  qint64 now = 0;
};

TEST_F(ProgressEstimateTest, OnlyTheStageBeforeTheBlocksAndNoRateBeforeTwo) {
  estimate.Add(At(TRunStage::Greeting, 0), 0);
  EXPECT_EQ(ProgressTexts(estimate).Line(), "Connecting to the bootloader");
  estimate.Add(At(TRunStage::Blocks, 0), 100);
  EXPECT_EQ(ProgressTexts(estimate).Line(), "Sending 0 %, 0 / 400 KiB");
  estimate.Add(At(TRunStage::Blocks, 1), 1100);
  EXPECT_FALSE(estimate.HasRate());
  EXPECT_EQ(ProgressTexts(estimate).Line(), "Sending 1 %, 4 / 400 KiB");
  estimate.Add(At(TRunStage::Blocks, 2), 2100);
  ASSERT_TRUE(estimate.HasRate());
  // 4 KiB a second, 392 KiB to go: 98 s, shown as 2 min.
  EXPECT_DOUBLE_EQ(estimate.BytesPerSecond(), 4096.0);
  EXPECT_EQ(estimate.SecondsLeft(), 98);
  EXPECT_EQ(ProgressTexts(estimate).Line(), "Sending 2 %, 8 / 400 KiB, 4.0 KiB/s, 2 min left");
}

TEST_F(ProgressEstimateTest, TimeLeftInSecondsUnderAMinuteAndAtTheEnd) {
  estimate.Add(At(TRunStage::Blocks, 0, 12 * 4096), 0);
  for (int b = 1; b <= 12; ++b) {
    now += 500;
    estimate.Add(At(TRunStage::Blocks, b, 12 * 4096), now);
  }
  EXPECT_EQ(estimate.SecondsLeft(), 0);
  EXPECT_EQ(ProgressTexts(estimate).Line(), "Sending 100 %, 48 / 48 KiB, 8.0 KiB/s, 0 s left");
}

TEST_F(ProgressEstimateTest, RateFollowsTheLastBlocksOnly) {
  estimate.Add(At(TRunStage::Blocks, 0), 0);
  SendBlocks(1, 8, 1000);
  const double steady = estimate.BytesPerSecond();
  // One block that took 9 s instead of 1 s moves the rate, but only by its
  // share of the last 8 blocks...
  SendBlocks(9, 9, 9000);
  EXPECT_DOUBLE_EQ(estimate.BytesPerSecond(), 8 * 4096 * 1000.0 / 16000);
  // ...and once 8 more blocks have gone at the old pace it no longer counts.
  SendBlocks(10, 17, 1000);
  EXPECT_DOUBLE_EQ(estimate.BytesPerSecond(), steady);
}

TEST_F(ProgressEstimateTest, ANewRunStartsAfresh) {
  estimate.Add(At(TRunStage::Blocks, 0), 0);
  SendBlocks(1, 4, 1000);
  ASSERT_TRUE(estimate.HasRate());
  estimate.Add(At(TRunStage::Greeting, 0), now);
  estimate.Add(At(TRunStage::Blocks, 0), now + 10);
  EXPECT_FALSE(estimate.HasRate());
  EXPECT_EQ(estimate.SecondsLeft(), -1);
}

TEST_F(ProgressEstimateTest, TextsFollowTheLanguageOfTheMoment) {
  estimate.Add(At(TRunStage::Blocks, 0), 0);
  SendBlocks(1, 2, 1000);
  SetMsg(MsgStageFirst + int(TRunStage::Blocks), QString::fromUtf8("Wysyłanie"));
  SetMsg(MsgRateMinutes, QString::fromUtf8("%1 KiB/s, pozostało %2 min"));
  EXPECT_EQ(ProgressTexts(estimate).Line(),
            QString::fromUtf8("Wysyłanie 2 %, 8 / 400 KiB, 4.0 KiB/s, pozostało 2 min"));
}

}  // namespace
