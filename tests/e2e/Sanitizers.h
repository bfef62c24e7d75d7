// Which sanitizer the test program (and so the program it starts, built in the same tree) runs
// under, for the few checks a sanitizer makes meaningless.
#pragma once

#if defined(__has_feature)
#define VESK_HAS_FEATURE(name) __has_feature(name)
#else
#define VESK_HAS_FEATURE(name) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || VESK_HAS_FEATURE(address_sanitizer)
inline constexpr bool AddressSanitized = true;
#else
inline constexpr bool AddressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || VESK_HAS_FEATURE(thread_sanitizer)
inline constexpr bool ThreadSanitized = true;
#else
inline constexpr bool ThreadSanitized = false;
#endif
