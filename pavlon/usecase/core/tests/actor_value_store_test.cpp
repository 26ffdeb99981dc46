/*
 * Exercises ActorValueStore through put and get: absent keys, replacement, refusal of a second
 * type, signed keys and parallel use. Each test builds its own store, so no state passes from one
 * to the next. Type checks rest on the type that put deduces from its argument, which is why an
 * unsigned value is spelled std::uint32_t{...}. The last test relies on its writer threads being
 * joined before the final reads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "pavlon/usecase/core/actor_value_store.h"
#include "platform/dorv/framework/values.h"

namespace dorv::usecase {
namespace {

TEST(ActorValueStore, EmptyStoreAnswersNothingForEveryKey) {
  ActorValueStore store;
  for (std::int32_t key : {0, 3, 5, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(store.get<Number>(key).has_value()) << key;
    EXPECT_FALSE(store.get<Limit>(key).has_value()) << key;
  }
}

TEST(ActorValueStore, PutThenGetRoundTripsEachValueType) {
  ActorValueStore store;
  const Number failsafe(4200, 0);
  const Limit limit(Number(11, 3), true, dorv_datagram::DorvDuration(900, 0));
  const Number nominal(32, 3);
  store.put(0, failsafe);
  store.put(2, std::uint32_t{7200});
  store.put(3, limit);
  store.put(5, nominal);
  EXPECT_EQ(store.get<Number>(0), failsafe);
  EXPECT_EQ(store.get<std::uint32_t>(2), 7200u);
  EXPECT_EQ(store.get<Limit>(3), limit);
  EXPECT_EQ(store.get<Number>(5), nominal);
  EXPECT_FALSE(store.get<Number>(1).has_value());
  EXPECT_FALSE(store.get<Number>(4).has_value());
}

TEST(ActorValueStore, SecondPutOfTheSameTypeReplaces) {
  ActorValueStore store;
  store.put(0, Number(1, 0));
  store.put(0, Number(2, 0));
  EXPECT_EQ(store.get<Number>(0), Number(2, 0));
}

TEST(ActorValueStore, PutOfAnotherTypeIsRefusedAndKeepsTheValue) {
  struct Case {
    const char* what;
    std::function<void(ActorValueStore&)> put;
  };
  // A plain 5 deduces int and std::uint32_t{5} its unsigned counterpart; neither is converted to
  // the Number already held, because put compares typeid exactly.
  const std::vector<Case> cases = {
      {"limit over number", [](ActorValueStore& s) { s.put(0, Limit(Number(1, 0), false)); }},
      {"unsigned over number", [](ActorValueStore& s) { s.put(0, std::uint32_t{5}); }},
      {"signed over number", [](ActorValueStore& s) { s.put(0, 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ActorValueStore store;
    store.put(0, Number(42, -1));
    try {
      c.put(store);
      ADD_FAILURE() << "put was not refused";
    } catch (const std::invalid_argument& e) {
      // The text of typeid names differs between compilers, so the checks cover the fixed wording
      // and the name of the held type, not the whole string.
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("Value store refuses to put ", 0), 0u) << text;
      EXPECT_NE(text.find(" where previously was "), std::string::npos) << text;
      EXPECT_NE(text.find(typeid(Number).name()), std::string::npos) << text;
    }
    EXPECT_EQ(store.get<Number>(0), Number(42, -1));
  }
}

TEST(ActorValueStore, GetOfAnotherTypeRaisesBadCast) {
  ActorValueStore store;
  store.put(3, Number(1, 0));
  EXPECT_THROW(store.get<Limit>(3), std::bad_cast);
  EXPECT_THROW(store.get<std::uint32_t>(3), std::bad_cast);
  EXPECT_EQ(store.get<Number>(3), Number(1, 0));
}

TEST(ActorValueStore, NegativeKeysAreDistinct) {
  ActorValueStore store;
  store.put(-1, Number(1, 0));
  store.put(1, Limit(Number(2, 0), true));
  // 0x80000001 does not fit a signed 32-bit key; the cast turns it into -2147483647, which must
  // stay apart from key 1.
  store.put(static_cast<std::int32_t>(0x80000001u), Number(3, 0));
  EXPECT_EQ(store.get<Number>(-1), Number(1, 0));
  EXPECT_EQ(store.get<Limit>(1), Limit(Number(2, 0), true));
  EXPECT_EQ(store.get<Number>(static_cast<std::int32_t>(0x80000001u)), Number(3, 0));
}

TEST(ActorValueStore, ConcurrentPutsLoseNothing) {
  ActorValueStore store;
  constexpr int kThreads = 4;
  constexpr int kKeys = 500;
  {
    // std::jthread joins on destruction, so the closing brace of this block ends the writers
    // before the loop below reads the store.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&store, t] {
        for (int k = 0; k < kKeys; ++k) {
          // Thread t owns keys t * 500 to t * 500 + 499, so the four ranges cover 0 to 1999
          // without overlap and a lost insertion shows up as a missing key.
          store.put(t * kKeys + k, Number(t * kKeys + k, 0));
          // Readers alongside: the shared key changes value but never type.
          store.put(-1, Number(t, 0));
          (void)store.get<Number>(-1);
        }
      });
    }
  }
  for (int key = 0; key < kThreads * kKeys; ++key) {
    ASSERT_EQ(store.get<Number>(key), Number(key, 0)) << key;
  }
}

}  // namespace
}  // namespace dorv::usecase
