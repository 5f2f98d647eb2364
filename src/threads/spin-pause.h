// Spinning on a value another thread will change: a pause a turn, so that
// the processor lets its sibling run and does not take the loop for a
// misprediction, and a bound in time where sleeping is the better wait.
#pragma once

#include <chrono>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace zuvex {

inline void spinPause() {
#if defined(__x86_64__) || defined(_M_X64)
  _mm_pause();
#elif defined(__aarch64__) && defined(__GNUC__)
  asm volatile("yield");
#endif
}

// Spins until `ready()` or `most` has passed.
template <class Ready>
void spinUntil(Ready ready, std::chrono::microseconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  for (unsigned i = 1; !ready(); ++i) {
    spinPause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

}  // namespace zuvex
