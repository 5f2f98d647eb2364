// Marks, for AddressSanitizer, memory that zuvex hands out itself rather
// than through the allocator, so that its checks reach that memory too.
// In other builds they are nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ZUVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVEX_ASAN 1
#endif
#endif
#ifdef ZUVEX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zuvex {

// `n` bytes from `at` are out of bounds until unpoisoned.
inline void poison([[maybe_unused]] void* at, [[maybe_unused]] size_t n) {
#ifdef ZUVEX_ASAN
  ASAN_POISON_MEMORY_REGION(at, n);
#endif
}

inline void unpoison([[maybe_unused]] void* at, [[maybe_unused]] size_t n) {
#ifdef ZUVEX_ASAN
  ASAN_UNPOISON_MEMORY_REGION(at, n);
#endif
}

}  // namespace zuvex
