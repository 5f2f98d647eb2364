#include "extract.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "platform.h"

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
  // WebAssembly's vectors: sixteen places per compare, sixty-four a
  // round, whose bits are gathered only when one of them is set.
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
    if (markerAmong(base, places, i)) return pos + i;
  }
  for (; i + kLast + 16 <= n; i += 16)
    if (markerAmong(base, wasm_i8x16_bitmask(both(i)), i)) return pos + i;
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

bool isCollapseSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Byte length of the white-space character at `s[i]`, from 0x80 on.
size_t wideWhiteSpaceLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0xC2) return 0;
  if (b == 0xC2) {
    // U+0085 next line, U+00A0 no-break space
    return (i + 1 < n && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) ? 2 : 0;
  }
  if (i + 2 >= n) return 0;
  const unsigned char b1 = at(i + 1), b2 = at(i + 2);
  switch (b) {
    case 0xE1:  // U+1680
      return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 ||
                b2 == 0xAF)
                   ? 3
                   : 0;
      }
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3:                                    // U+3000
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

// Byte length of the Unicode white-space character at `s[i]`, or 0. ASCII
// is told here, inline: it is nearly every byte asked about.
inline size_t whiteSpaceLength(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return b == 0x20 || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  return wideWhiteSpaceLength(s, i);
}

// Byte length of the Unicode white-space character that ends `s`, or 0. The
// multi-byte ones begin with a lead byte, which never sits inside another
// character, so matching the bytes is enough.
size_t trailingWhiteSpaceLength(std::string_view s) {
  const size_t n = s.size();
  if (n >= 1 && whiteSpaceLength(s, n - 1) == 1) return 1;
  if (n >= 2 && whiteSpaceLength(s, n - 2) == 2) return 2;
  if (n >= 3 && whiteSpaceLength(s, n - 3) == 3) return 3;
  return 0;
}

// Held content from which it is kept in the platform's large blocks.
constexpr size_t kMappedHeldFrom = 4 << 20;

// Settings kept back at most, and the longest text kept back with them.
constexpr size_t kKeptSettings = 32;
constexpr size_t kKeptTextLimit = 4096;

}  // namespace

void scrubTextInto(std::string_view text, std::string& out) {
  // Trimming first gives the same result as collapsing first: collapsing
  // only turns white space into white space.
  size_t begin = 0, end = text.size();
  while (begin < end) {
    const size_t w = whiteSpaceLength(text, begin);
    if (w == 0) break;
    begin += w;
  }
  while (end > begin) {
    const size_t w = trailingWhiteSpaceLength(text.substr(begin, end - begin));
    if (w == 0) break;
    end -= w;
  }
  // One copy, then collapsing in place: a run of collapse white space
  // becomes one space. No append per word, so long texts copy at memory
  // speed.
  out.assign(text.data() + begin, end - begin);
  char* const bytes = out.data();
  const size_t n = out.size();
  size_t w = 0;
  bool inRun = false;
  for (size_t r = 0; r < n;) {
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen bytes at a time where nothing changes: no white space but
    // single spaces. Most texts are all such, past their trimmed ends.
    if (r + 16 <= n) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + r));
      const auto spaces = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
      // Bytes 9 to 13: \t \n \f \r, and \v, which only sends its block
      // the byte-by-byte way.
      const __m128i low = _mm_sub_epi8(v, _mm_set1_epi8(9));
      const auto controls = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(4)), low)));
      const unsigned runs = spaces & ((spaces << 1) | (inRun ? 1u : 0u));
      if ((controls | runs) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + w), v);
        inRun = (spaces >> 15) != 0;
        r += 16;
        w += 16;
        continue;
      }
    }
    const size_t blockEnd = std::min(n, r + 16);
#else
    const size_t blockEnd = n;
#endif
    for (; r < blockEnd; ++r) {
      const char c = bytes[r];
      const bool space = isCollapseSpace(c);
      if (!(space && inRun)) bytes[w++] = space ? ' ' : c;
      inRun = space;
    }
  }
  out.resize(w);
}

std::string scrubText(std::string_view text) {
  std::string out;
  scrubTextInto(text, out);
  return out;
}

void MatchRecorder::record(Catalogue& catalogue, const Match& match,
                           uint64_t order) {
  const std::string_view keys = match.keys;
  words_.clear();
  bool anyPlain = false;
  for (size_t i = 0; i < keys.size();) {
    if (size_t w = whiteSpaceLength(keys, i)) {
      i += w;
      continue;
    }
    size_t end = i + 1;
    while (end < keys.size() && whiteSpaceLength(keys, end) == 0) ++end;
    const std::string_view word = keys.substr(i, end - i);
    const size_t bracket = word.find('[');
    anyPlain |= bracket == std::string_view::npos;
    words_.push_back(
        {word.substr(0, bracket), bracket != std::string_view::npos});
    i = end;
  }
  if (anyPlain) scrubTextInto(match.text, text_);
  if (text_.size() > kKeptTextLimit) {
    // Set at once: a long text is not copied again to be kept.
    flush(catalogue);
    for (const Word& word : words_)
      catalogue.set(word.key, word.bracketed ? std::string_view() : text_,
                    order);
    return;
  }
  const size_t textAt = texts_.size();
  if (anyPlain) texts_ += text_;
  for (const Word& word : words_) {
    pending_.push_back(
        {word.key, textAt, word.bracketed ? 0 : text_.size(), order});
  }
  if (pending_.size() >= kKeptSettings) flush(catalogue);
}

void MatchRecorder::flush(Catalogue& catalogue) {
  settings_.clear();
  for (const Pending& p : pending_)
    settings_.push_back(
        {p.key, std::string_view(texts_).substr(p.textAt, p.textLength),
         p.order});
  catalogue.setMany(settings_.data(), settings_.size());
  pending_.clear();
  texts_.clear();
}

uint64_t NextByte::from(const Window& w, uint64_t pos) {
  uint64_t start = pos;
  if (pos >= searchedFrom_ && pos <= found_) {
    // The last answer holds: the byte found, or none up to the end then.
    if (hit_ || found_ == w.end) return found_;
    start = found_;  // none before it: only the bytes that came since
  }
  searchedFrom_ = pos;
  if (start < w.end) {
    const char* from = w.data + (start - w.base);
    const void* hit = std::memchr(from, c_, static_cast<size_t>(w.end - start));
    if (hit != nullptr) {
      hit_ = true;
      found_ =
          start + static_cast<uint64_t>(static_cast<const char*>(hit) - from);
      return found_;
    }
  }
  hit_ = false;
  found_ = w.end;
  return found_;
}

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
    const uint64_t close =
        std::min(nextDouble_.from(w, open + 1), nextSingle_.from(w, open + 1));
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

void ContentStream::Free::operator()(char* p) const {
  if (blockSize > 0)
    platform::freeBlock(p, blockSize);
  else
    std::free(p);
}

void ContentStream::begin(Catalogue& catalogue, uint64_t order) {
  catalogue_ = &catalogue;
  order_ = order;
  scanner_ = MarkerScanner();
  used_ = 0;
  base_ = 0;
}

char* ContentStream::room(size_t size) {
  if (used_ + size > capacity_) {
    // Drop what no match needs any more, when that frees at least as much
    // as it moves: moving then costs no more than reading did.
    const size_t drop = droppable();
    if (drop > 0 && drop >= used_ / 2) {
      std::memmove(held_.get(), held_.get() + drop, used_ - drop);
      used_ -= drop;
      base_ += drop;
    }
    if (used_ + size > capacity_) {
      // Doubled, as far as addresses reach: with 32 of them, a doubling
      // or its rounding up could wrap past zero.
      if (capacity_ > (SIZE_MAX - platform::kLargeBlock) / 2)
        throw std::bad_alloc();
      const size_t grown = std::max(used_ + size, capacity_ * 2);
      if (grown >= kMappedHeldFrom) {
        const size_t rounded = platform::wholeLargeBlocks(grown);
        std::unique_ptr<char, Free> bigger(platform::allocateBlock(rounded),
                                           Free{rounded});
        if (used_ > 0) std::memcpy(bigger.get(), held_.get(), used_);
        held_ = std::move(bigger);
        capacity_ = rounded;
      } else {
        char* held = held_.release();
        void* bigger = std::realloc(held, grown);
        if (bigger == nullptr) {
          held_.reset(held);
          throw std::bad_alloc();
        }
        held_.reset(static_cast<char*>(bigger));
        capacity_ = grown;
      }
    }
  }
  return held_.get() + used_;
}

void ContentStream::commit(size_t size) {
  used_ += size;
  scan({held_.get(), base_, base_ + used_, false});
}

size_t ContentStream::droppable() const {
  return static_cast<size_t>(
      std::min<uint64_t>(scanner_.keepFrom() - base_, used_));
}

size_t ContentStream::pending() const { return used_ - droppable(); }

void ContentStream::finish() {
  scan({held_.get(), base_, base_ + used_, true});
}

void ContentStream::scanWhole(Catalogue& catalogue, uint64_t order,
                              std::string_view content) {
  begin(catalogue, order);
  scan({content.data(), 0, content.size(), true});
}

void ContentStream::scan(const Window& w) {
  Match match;
  while (scanner_.next(w, match) == MarkerScanner::Step::Found)
    recorder_.record(*catalogue_, match, order_);
  recorder_.flush(*catalogue_);  // the keys point into bytes that may go
}

void parseContentInto(std::string_view content, Catalogue& catalogue,
                      uint64_t order) {
  const Window w{content.data(), 0, content.size(), true};
  MarkerScanner scanner;
  MatchRecorder recorder;
  Match match;
  while (scanner.next(w, match) == MarkerScanner::Step::Found)
    recorder.record(catalogue, match, order);
  recorder.flush(catalogue);
}

Catalogue parseContent(std::string_view content) {
  Catalogue catalogue;
  parseContentInto(content, catalogue);
  return catalogue;
}

}  // namespace zuvex
