/*
 * Checks that a sleeper on the manual clock wakes at its deadline and not 1 ms before, and that a
 * stop request ends a sleep early with false on both clocks.
 */
#include "foundation/clock/clock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(ManualClock, SleeperWakesOnlyWhenTimePassesDeadline) {
  hesk::clock::ManualClock clock;
  auto start = clock.Now();
  std::atomic<bool> woke{false};
  std::jthread t([&](std::stop_token st) {
    woke = clock.SleepUntil(start + 1s, st);
  });
  // Without this wait the thread might not be asleep yet, and the EXPECT_FALSE below would prove
  // nothing.
  ASSERT_TRUE(clock.WaitForSleepers(1, 2s));
  clock.Advance(999ms);
  // Gives a wrongly woken thread real time to store its result.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  clock.Advance(1ms);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.Since(start), 1s);
}

TEST(ManualClock, StopRequestEndsSleepWithFalse) {
  hesk::clock::ManualClock clock;
  // The -1 tells a sleep that has not returned from one that returned false, stored as 0.
  std::atomic<int> result{-1};
  std::jthread t([&](std::stop_token st) { result = clock.SleepFor(1h, st); });
  ASSERT_TRUE(clock.WaitForSleepers(1, 2s));
  t.request_stop();
  t.join();
  EXPECT_EQ(result, 0);
}

TEST(SystemClock, StopRequestInterruptsLongSleep) {
  hesk::clock::SystemClock clock;
  auto before = std::chrono::steady_clock::now();
  std::jthread t([&](std::stop_token st) { EXPECT_FALSE(clock.SleepFor(1h, st)); });
  std::this_thread::sleep_for(20ms);
  t.request_stop();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}
