#include "keys/scrub-text.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace zuvex {
namespace {

bool isCollapseSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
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

}  // namespace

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

namespace {

// `text` with Unicode white space trimmed from both ends. Trimming first
// gives the same result as collapsing first: collapsing only turns white
// space into white space.
std::string_view trimmed(std::string_view text) {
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
  return text.substr(begin, end - begin);
}

#if defined(__SSE2__) || defined(_M_X64)
constexpr size_t kRoomPast = 16;
#else
constexpr size_t kRoomPast = 0;
#endif

// Collapses the `n` bytes at `bytes` in place, a run of collapse white
// space to one space; the bytes left. Where there are vectors, `bytes`
// has kRoomPast bytes of room past the `n`.
size_t collapse(char* bytes, size_t n) {
  size_t w = 0;
  bool inRun = false;
  for (size_t r = 0; r < n;) {
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen bytes at a time where nothing changes: no white space but
    // single spaces. Most texts are all such, past their trimmed ends.
    {
      const size_t take = std::min<size_t>(n - r, 16);
      const unsigned inText = (1u << take) - 1;  // the bytes before the end
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + r));
      const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(
                              _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) &
                          inText;
      // Bytes 9 to 13: \t \n \f \r, and \v, which only sends its block
      // the byte-by-byte way.
      const __m128i low = _mm_sub_epi8(v, _mm_set1_epi8(9));
      const auto controls =
          static_cast<unsigned>(_mm_movemask_epi8(
              _mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(4)), low))) &
          inText;
      const unsigned runs = spaces & ((spaces << 1) | (inRun ? 1u : 0u));
      if ((controls | runs) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + w), v);
        inRun = ((spaces >> (take - 1)) & 1) != 0;
        r += take;
        w += take;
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
  return w;
}

}  // namespace

void scrubTextOnto(std::string_view text, std::string& out) {
  // One copy, then collapsing in place. No append per word, so long texts
  // copy at memory speed.
  const std::string_view kept = trimmed(text);
  const size_t at = out.size();
  // The room past the end lets the last bytes go sixteen at a time too:
  // most texts are a few dozen bytes, and byte by byte their last block
  // took a third of the time. Taken before the copy: grown after it, a
  // long text was copied twice.
  out.reserve(at + kept.size() + kRoomPast);
  out.append(kept);
  out.resize(at + kept.size() + kRoomPast);
  out.resize(at + collapse(out.data() + at, kept.size()));
}

std::string scrubText(std::string_view text) {
  std::string out;
  scrubTextOnto(text, out);
  return out;
}

}  // namespace zuvex
