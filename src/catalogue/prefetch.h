// A hint to the processor that memory will soon be read.
#pragma once

namespace zuvex {

// Hints that `at` will soon be read.
inline void prefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

}  // namespace zuvex
