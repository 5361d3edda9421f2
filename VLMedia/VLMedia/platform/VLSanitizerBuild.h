#pragma once

// Whether this unit is compiled with AddressSanitizer or ThreadSanitizer, for
// the few places that behave differently there. GCC defines
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang (which builds CI's
// sanitizer tree) says so only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VL_THREAD_SANITIZER 1
#endif
#endif

// Whether this unit is compiled for fuzzing (libFuzzer's coverage
// instrumentation, which clang reports as coverage_sanitizer): the fuzzers
// are sanitizer builds too, but bound each input's time themselves.
#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define VL_FUZZING_BUILD 1
#endif
#endif
