/*
 * Tests two pieces of base code. One is Result's error context, where doubled wraps
 * parse_positive's failure in an outer message and the root cause is kept. The other is
 * ManualClock, whose sleeping threads wake with true only when the clock is advanced to their
 * deadline, and with false when their stop token is requested first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "base/result.h"

namespace zyq {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return make_error("not positive");
  return v;
}

Result<int> doubled(int v) {
  ZYQ_TRY_CTX(int x, parse_positive(v), "failed to double");
  return x * 2;
}

TEST(ResultTest, ContextChainsOutermostFirst) {
  auto ok = doubled(4);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 8);

  auto bad = doubled(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "failed to double");
  EXPECT_EQ(bad.error().root(), "not positive");
  EXPECT_EQ(bad.error().full(), "failed to double: not positive");
}

TEST(ManualClockTest, SleeperWakesOnlyWhenAdvancedPastDeadline) {
  ManualClock clock;
  bool woke = false;
  std::jthread sleeper([&] { woke = clock.sleep_for(std::chrono::seconds(5)); });
  // Waits until the sleeper has registered, so the advances below happen after its five-second
  // sleep has begun.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(4));
  // Four of the five seconds have passed, so the sleeper is still counted.
  EXPECT_EQ(clock.sleepers(), 1);
  clock.advance(std::chrono::seconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(ManualClockTest, StopRequestEndsSleepEarly) {
  ManualClock clock;
  std::stop_source stop;
  bool woke = true;
  std::jthread sleeper([&] { woke = clock.sleep_for(std::chrono::hours(1), stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(woke);
}

}  // namespace
}  // namespace zyq
