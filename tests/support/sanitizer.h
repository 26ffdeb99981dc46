#pragma once
// Whether the tests run under a sanitizer (the sanitizer builds,
// unoptimised), where parsing and copying cost tens of times what they cost
// in the normal build: tests that measure size their work or bounds by it.
#include <thread>

// GCC names a sanitizer by a macro of its own, clang by a feature.
#if defined(__has_feature)
#define HESK_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define HESK_TEST_HAS_FEATURE(name) 0
#endif

namespace hesk::testing {

#if defined(__SANITIZE_THREAD__) || HESK_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || HESK_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool kSanitized = true;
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
