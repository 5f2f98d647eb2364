#include "keys/marker-scanner.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUVEX_AVX2 1
#include <immintrin.h>
#endif
#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace zuvex {
namespace {

// The marker is searched for here, in the same unit as the pattern: its
// loops must inline into MarkerScanner::next, which runs them for every
// candidate.

constexpr size_t kLast = kMarker.size() - 1;

// Of the places whose bits are set in `places` (bit k: `base + i + k`), the
// first where the whole marker starts: true, with `i` moved there.
inline bool markerAmong(const unsigned char* base, uint64_t places, size_t& i) {
  for (; places != 0; places &= places - 1) {
    const size_t at = i + static_cast<size_t>(std::countr_zero(places));
    if (std::memcmp(base + at, kMarker.data(), kMarker.size()) == 0) {
      i = at;
      return true;
    }
  }
  return false;
}

#ifdef ZUVEX_AVX2
__attribute__((target("avx2"))) inline __m256i load(const unsigned char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Sixty-four places a round, for processors with AVX2 (most since 2013):
// twice the places of SSE2 per instruction. True when a marker starts at
// `i`; else `i` is where narrower code goes on.
__attribute__((target("avx2"))) bool findMarkerAvx2(const unsigned char* base,
                                                    size_t n, size_t& i) {
  const __m256i first = _mm256_set1_epi8(kMarker.front());
  const __m256i last = _mm256_set1_epi8(kMarker.back());
  for (; i + kLast + 64 <= n; i += 64) {
    const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(load(base + i), first),
                         _mm256_cmpeq_epi8(load(base + i + kLast), last))));
    const auto high =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
            _mm256_cmpeq_epi8(load(base + i + 32), first),
            _mm256_cmpeq_epi8(load(base + i + 32 + kLast), last))));
    if (markerAmong(base, low | uint64_t{high} << 32, i)) return true;
  }
  return false;
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();  // may run before the library's own constructor
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

#ifdef __wasm_simd128__
// WebAssembly's vectors: sixteen places per compare, sixty-four a round,
// whose bits are gathered only when one of them is set. True when a marker
// starts at `i`; else `i` is where a place at a time goes on.
inline bool simd128Search(const unsigned char* base, size_t n, size_t& i) {
  const v128_t first = wasm_i8x16_splat(static_cast<int8_t>(kMarker.front()));
  const v128_t last = wasm_i8x16_splat(static_cast<int8_t>(kMarker.back()));
  const auto both = [&](size_t at) {
    return wasm_v128_and(
        wasm_i8x16_eq(wasm_v128_load(base + at), first),
        wasm_i8x16_eq(wasm_v128_load(base + at + kLast), last));
  };
  for (; i + kLast + 64 <= n; i += 64) {
    const v128_t a = both(i), b = both(i + 16), c = both(i + 32),
                 d = both(i + 48);
    if (!wasm_v128_any_true(
            wasm_v128_or(wasm_v128_or(a, b), wasm_v128_or(c, d))))
      continue;
    const uint64_t places = wasm_i8x16_bitmask(a) |
                            uint64_t{wasm_i8x16_bitmask(b)} << 16 |
                            uint64_t{wasm_i8x16_bitmask(c)} << 32 |
                            uint64_t{wasm_i8x16_bitmask(d)} << 48;
    if (markerAmong(base, places, i)) return true;
  }
  for (; i + kLast + 16 <= n; i += 16)
    if (markerAmong(base, wasm_i8x16_bitmask(both(i)), i)) return true;
  return false;
}
#endif

// Position of the next whole marker at or after `pos` in `w`, or w.end.
// Tests many places at a time for the marker's first and last bytes, and
// compares the whole marker only where both are.
uint64_t findMarker(const Window& w, uint64_t pos) {
  const auto* base =
      reinterpret_cast<const unsigned char*>(w.data + (pos - w.base));
  const size_t n = static_cast<size_t>(w.end - pos);
  const auto matchesAt = [&](size_t at) {
    return std::memcmp(base + at, kMarker.data(), kMarker.size()) == 0;
  };
  size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Every x86-64 processor has SSE2: sixteen places per compare, and a bit
  // per place where both bytes are.
  const __m128i first = _mm_set1_epi8(kMarker.front());
  const __m128i last = _mm_set1_epi8(kMarker.back());
  const auto sse2 = [&](size_t until) {
    for (; i + kLast + 16 <= until; i += 16) {
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + kLast));
      const auto both = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      if (markerAmong(base, both, i)) return true;
    }
    return false;
  };
#ifdef ZUVEX_AVX2
  // The first places narrowly: where markers come close together, a wide
  // round would look far past the next one.
  if (kHasAvx2) {
    if (sse2(std::min<size_t>(n, 64 + kLast)) || findMarkerAvx2(base, n, i))
      return pos + i;
  }
#endif
  if (sse2(n)) return pos + i;
#elif defined(__wasm_simd128__)
  if (simd128Search(base, n, i)) return pos + i;
#else
  // A plain loop that compilers turn into vector code: bitwise, not
  // logical, so there is no branch per byte.
  constexpr size_t kBlock = 64;
  for (; i + kLast + kBlock <= n; i += kBlock) {
    unsigned any = 0;
    for (size_t k = 0; k < kBlock; ++k)
      any |= static_cast<unsigned>(base[i + k] == kMarker.front()) &
             static_cast<unsigned>(base[i + k + kLast] == kMarker.back());
    if (any == 0) continue;
    for (size_t k = 0; k < kBlock; ++k)
      if (base[i + k] == kMarker.front() && matchesAt(i + k))
        return pos + i + k;
  }
#endif
  for (; i + kMarker.size() <= n; ++i)
    if (matchesAt(i)) return pos + i;
  return w.end;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

MarkerScanner::Step MarkerScanner::next(const Window& w, Match& match) {
  const uint64_t n = w.end;
  const auto at = [&](uint64_t p) { return w.data[p - w.base]; };
  const auto view = [&](uint64_t from, uint64_t to) {
    return std::string_view(w.data + (from - w.base),
                            static_cast<size_t>(to - from));
  };
  while (true) {
    const uint64_t start = findMarker(w, pos_);
    if (start == n) {
      if (w.final) {
        pos_ = n;
        return Step::Done;
      }
      // A marker may be cut at the end: keep what could be its start.
      constexpr uint64_t kCut = kMarker.size() - 1;
      pos_ = std::max(pos_, n > kCut ? n - kCut : 0);
      return Step::NeedMore;
    }
    // Where this candidate fails for want of bytes not yet read, it is
    // tried again from its start once they are; the memos make that cheap.
    // At the end of the content it just fails.
    const bool more = !w.final;
    pos_ = start + 1;  // where the search goes on if nothing matches here
    const uint64_t open = start + kMarker.size();
    if (open == n) {
      if (more) break;
      continue;
    }
    if (!isQuote(at(open))) continue;
    // The first quote of either kind. A single one is looked for only
    // before the next double one: without that bound, a file with no single
    // quotes was searched to its end for one at every piece.
    const uint64_t close =
        nextSingle_.before(w, open + 1, nextDouble_.from(w, open + 1));
    if (close == n) {  // not closed yet
      if (more) break;
      continue;
    }
    if (close == open + 1) continue;  // empty value
    const uint64_t tagEnd = nextGreater_.from(w, close + 1);
    const uint64_t textBegin = tagEnd + 1;
    if (tagEnd == n || textBegin == n) {  // no tag end, or no text, yet
      if (more) break;
      continue;
    }
    if (at(textBegin) == '<') continue;  // no text
    const uint64_t textEnd = nextLess_.from(w, textBegin);
    if (textEnd == n && more) break;  // the text may go on
    match.keys = view(open + 1, close);
    match.text = view(textBegin, textEnd);
    pos_ = textEnd;  // markers inside the text belong to this match
    return Step::Found;
  }
  pos_ -= 1;  // back to the start of the candidate that needs more
  return Step::NeedMore;
}

}  // namespace zuvex
