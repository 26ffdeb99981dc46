/*
 * Checks the bounded queue from both ends: a writer blocks while it is full until there is room or
 * a stop is requested, and a reader gets ids in order or gives up after its time. Blocking calls
 * run on another thread, where a short wait that times out shows that the call is still blocked.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tavessa/types/newchargingqueue.h"

namespace hesk::tavessa::types {
namespace {

using namespace std::chrono_literals;

TEST(NewChargingProcessQueue, WriterWaitsWhileFullAndStopsOnRequest) {
  NewChargingProcessQueue q;
  EXPECT_EQ(q.Capacity(), 10u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(q.Push("id" + std::to_string(i)));
  auto blocked = std::async(std::launch::async, [&] { return q.Push("late"); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  // Taking one id leaves nine, and the waiting "late" brings the size back to ten.
  EXPECT_EQ(q.TryPop(), "id0");
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(q.Size(), 10u);

  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] { return q.Push("never", stop.get_token()); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
  // The stopped push left nothing behind.
  EXPECT_EQ(q.Size(), 10u);
}

TEST(NewChargingProcessQueue, ReaderTakesInOrderOrTimesOut) {
  NewChargingProcessQueue q(2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(q.PopFor(50ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  ASSERT_TRUE(q.Push("a"));
  ASSERT_TRUE(q.Push("b"));
  EXPECT_EQ(q.PopFor(1s), "a");
  auto later = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    return q.Push("c");
  });
  EXPECT_EQ(q.PopFor(1s), "b");
  // The queue is empty after "b" unless "c" has already come, so this read may have to wait for
  // the delayed writer.
  EXPECT_EQ(q.PopFor(2s), "c");
  EXPECT_TRUE(later.get());
}

}  // namespace
}  // namespace hesk::tavessa::types
