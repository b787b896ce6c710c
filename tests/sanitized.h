// PELMORA_SANITIZED is defined in a build under AddressSanitizer or
// ThreadSanitizer, where some tests do less: shadow memory does not fit
// under small limits, and long runs take many times as long.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELMORA_SANITIZED 1
#endif
#endif
