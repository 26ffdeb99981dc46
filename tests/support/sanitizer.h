#pragma once
// Whether the tests run under the address sanitizer (the sanitizer build,
// unoptimised), where parsing and copying cost tens of times what they cost
// in the normal build: tests that measure size their work or bounds by it.
namespace hesk::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace hesk::testing
