// The serials a station's devices take: in the order given, to the devices
// in the order they came to wait; one unit on one jig at a time; the end of
// the serials ends the waits; a feed that no longer requires serials lets a
// waiting device go without one.

#include "station/serial_feed.h"

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <thread>

namespace {

const auto Never = [] { return false; };

// A jig's Take on a thread of its own.
class TTaker {
 public:
  TTaker(TSerialFeed& feed, int jig, const std::function<bool()>& ending = Never)
      : thread_([this, &feed, jig, ending] {
          serial_ = feed.Take(jig, ending);
          done_ = true;
        }) {}
  ~TTaker() { thread_.join(); }
  bool Done() const { return done_; }
  std::optional<QString> Serial() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return Done(); }, 10000));
    return Done() ? serial_ : std::nullopt;
  }

 private:
  std::atomic<bool> done_{false};
  std::optional<QString> serial_;
  std::thread thread_;
};

TEST(SerialFeed, SerialsGoInOrderToTheDevicesInTheOrderTheyWait) {
  TSerialFeed feed;
  feed.Give("A");
  EXPECT_EQ(feed.Take(0, Never), "A");
  TTaker first(feed, 1);
  // The second begins to wait after the first: the first is in line once
  // a serial given goes to it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return feed.WaitingDevices() == 1; }, 10000));
  auto second = std::make_unique<TTaker>(feed, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return feed.WaitingDevices() == 2; }, 10000));
  EXPECT_FALSE(first.Done());
  EXPECT_FALSE(second->Done());
  feed.Give("B");
  EXPECT_EQ(first.Serial(), "B");
  EXPECT_FALSE(second->Done());
  feed.Give("C");
  EXPECT_EQ(second->Serial(), "C");
  EXPECT_FALSE(feed.Exhausted());
  feed.End();
  EXPECT_TRUE(feed.Exhausted());
}

TEST(SerialFeed, TheSameUnitWaitsForItsFirstJigToLetItGo) {
  TSerialFeed feed;
  feed.Give("A");
  feed.Give("A");
  EXPECT_EQ(feed.Take(0, Never), "A");
  TTaker again(feed, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return feed.Waiting() == 0; }, 10000));
  QTest::qWait(100);
  EXPECT_FALSE(again.Done()) << "held by jig 0";
  feed.Release("A");
  EXPECT_EQ(again.Serial(), "A");
}

TEST(SerialFeed, EndStopAndNotRequiredEndTheWait) {
  {
    TSerialFeed feed;
    TTaker waiting(feed, 0);
    feed.End();
    EXPECT_EQ(waiting.Serial(), std::nullopt);
    EXPECT_TRUE(feed.Exhausted());
  }
  {
    TSerialFeed feed;
    std::atomic<bool> stop{false};
    TTaker waiting(feed, 0, [&stop] { return stop.load(); });
    stop = true;
    feed.Wake();
    EXPECT_EQ(waiting.Serial(), std::nullopt);
    EXPECT_FALSE(feed.Exhausted());
  }
  {
    TSerialFeed feed;
    TTaker waiting(feed, 0);
    feed.SetRequired(false);
    EXPECT_EQ(waiting.Serial(), std::nullopt);
    // Not required: a serial given is still taken, none is waited for.
    feed.Give("A");
    EXPECT_EQ(feed.Take(1, Never), "A");
    EXPECT_EQ(feed.Take(2, Never), std::nullopt);
  }
  {
    // Serials left after the end are still taken, then the feed is exhausted.
    TSerialFeed feed;
    feed.Give("A");
    feed.End();
    EXPECT_FALSE(feed.Exhausted());
    EXPECT_EQ(feed.Take(0, Never), "A");
    EXPECT_TRUE(feed.Exhausted());
  }
}

}  // namespace
