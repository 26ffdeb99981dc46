#pragma once
// Whether the tests run under a sanitizer (the sanitizer builds,
// unoptimised), where parsing and copying cost tens of times what they cost
// in the normal build: tests that measure size their work or bounds by it.
#include <thread>

namespace hesk::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kThreadSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = kThreadSanitized;
#endif
#else
inline constexpr bool kSanitized = kThreadSanitized;
#endif

// ThreadSanitizer starts a thread of its own along with a process's first
// thread.  A test that counts its threads starts it before the first count,
// so that it is counted alike before and after.
inline void StartSanitizerThreads() {
  if constexpr (kThreadSanitized) std::thread([] {}).join();
}

}  // namespace hesk::testing
