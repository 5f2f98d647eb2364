// Keys and texts as JSON strings, and the member lines of the output
// object: the one escaper and the one line form of every output path.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "output/put-pieces.h"
#include "output/text-buffer.h"

namespace zuvex {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when s[i]
// does not begin one (stray continuation, truncated, overlong, surrogate,
// beyond U+10FFFF).
inline size_t utf8Length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto inRange = [&](size_t k, unsigned char lo, unsigned char hi) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return inRange(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (b < 0xF0) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b < 0xF5) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) &&
                   inRange(i + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// The most bytes one escape takes: "\\u2028", or "\\u00" and two digits.
inline constexpr size_t kMostEscaped = 6;

// Writes at `out` the escape of what begins at s[i], which is not a plain
// byte, and moves `out` past it; returns how many bytes of `s` it stands
// for.
size_t escapeAt(std::string_view s, size_t i, char*& out);

// The first character boundary at or after `until`, from the boundary `i`
// on: a character, valid UTF-8 or one byte of invalid, is never cut.
size_t jsonPartEnd(std::string_view s, size_t i, size_t until);

namespace json_text {

// True for the bytes written as they are: printable ASCII but the quote and
// the backslash.
inline constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// True when one of the eight bytes in `x` needs more than a copy: below
// 0x20, a quote, a backslash, or not ASCII. May not say which.
inline bool needsCare(uint64_t x) {
  const auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((x | ((x - kOnes * 0x20) & ~x)) & kHighs) != 0 ||
         hasZero(x ^ (kOnes * '"')) != 0 || hasZero(x ^ (kOnes * '\\')) != 0;
}

inline uint64_t load8(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

// End of the run of plain bytes that starts at `i`, or `until`.
inline size_t plainRunEnd(std::string_view s, size_t i, size_t until) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes at a time: plain is 0x20..0x7F (a signed compare after
  // flipping the top bit) and neither quote nor backslash.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i below = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= until) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i care = _mm_or_si128(
        _mm_cmplt_epi8(_mm_xor_si128(x, flip), below),
        _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    // Bytes from 0x80 are not ASCII: their top bit marks them too.
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(care) | _mm_movemask_epi8(x));
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  // Eight bytes at a time while none needs care, then byte by byte.
  while (i + 8 <= until) {
    if (needsCare(load8(s.data() + i))) break;
    i += 8;
  }
  while (i < until && kPlain[bytes[i]]) ++i;
  return i;
}

// True when the UTF-8 sequence of `len` bytes at s[i] is U+2028 or
// U+2029, which JSON allows raw but JavaScript does not.
inline bool isSeparator(std::string_view s, size_t i, size_t len) {
  return len == 3 && s[i] == '\xE2' && s[i + 1] == '\x80' &&
         (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
}

// True when every byte of `s` is written as it is. Reads only inside
// `s`: the last words overlap the ones before them.
inline bool isPlain(std::string_view s) {
  const char* at = s.data();
  const size_t n = s.size();
  if (n >= 16)
    return plainRunEnd(s, 0, n - 16) == n - 16 &&
           !needsCare(load8(at + n - 16)) && !needsCare(load8(at + n - 8));
  if (n >= 8) return !needsCare(load8(at)) && !needsCare(load8(at + n - 8));
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + n - 4, 4);
    return !needsCare(uint64_t{high} << 32 | low);
  }
  for (size_t i = 0; i < n; ++i)
    if (!kPlain[static_cast<unsigned char>(at[i])]) return false;
  return true;
}

// memcpy for the few bytes of most keys and texts, without a call: fixed
// sizes, the last overlapping the first.
inline void copyBytes(char* out, const char* from, size_t n) {
  if (n > 32) {
    std::memcpy(out, from, n);
  } else if (n >= 16) {
    char head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(out, head, 16);
    std::memcpy(out + n - 16, tail, 16);
  } else if (n >= 8) {
    const uint64_t head = load8(from), tail = load8(from + n - 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = from[i];
  }
}

}  // namespace json_text

// Writes `s` escaped at `out`, which has room for kMostEscaped bytes a
// byte of it; returns the end. Valid UTF-8 but the two separators goes out
// as it is, in one copy with the plain bytes around it; each byte that does
// not begin a valid UTF-8 sequence becomes "\ufffd".
inline char* putJsonEscaped(char* out, std::string_view s) {
  using namespace json_text;
  const size_t n = s.size();
  if (isPlain(s)) {
    copyBytes(out, s.data(), n);
    return out + n;
  }
  size_t from = 0;  // bytes from here to i go out as they are
  for (size_t i = 0;;) {
    i = plainRunEnd(s, i, n);
    if (i == n) break;
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      const size_t len = utf8Length(s, i);
      if (len > 0 && !isSeparator(s, i, len)) {
        i += len;
        continue;
      }
    }
    copyBytes(out, s.data() + from, i - from);
    out += i - from;
    i += escapeAt(s, i, out);
    from = i;
  }
  copyBytes(out, s.data() + from, n - from);
  return out + (n - from);
}

// Escapes `s` from position `i` on, as putJsonEscaped does, and stops at
// jsonPartEnd(s, i, until); returns where it stopped.
size_t appendJsonPart(std::string& out, std::string_view s, size_t i,
                      size_t until);
size_t appendJsonPart(TextBuffer& out, std::string_view s, size_t i,
                      size_t until);

// Appends `s` to `out` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view s);

// The output object is one member line after another, each opened by the
// comma that ends the line before it, so that a line is the same wherever
// it falls: `,\n    "key": "text"`. The first line's comma becomes the
// opening brace; the object's end follows the last line.
namespace member_line {
inline constexpr std::string_view kStart = ",\n    \"";
inline constexpr std::string_view kBetween = "\": \"";
inline constexpr std::string_view kEnd = "\"";
inline constexpr std::string_view kObjectEnd = "\n}\n";
inline constexpr std::string_view kEmptyObject = "{}\n";
// A line's bytes besides its key and text.
inline constexpr size_t kFrame = kStart.size() + kBetween.size() + kEnd.size();
}  // namespace member_line

// The most bytes the member line of a key and text takes.
inline size_t memberLineRoom(std::string_view key, std::string_view text) {
  return member_line::kFrame + kMostEscaped * (key.size() + text.size());
}

// Appends the member line of `key` and `text`.
inline void appendMemberLine(TextBuffer& out, std::string_view key,
                             std::string_view text) {
  using namespace member_line;
  char* at = out.room(memberLineRoom(key, text));
  std::memcpy(at, kStart.data(), kStart.size());
  at = putJsonEscaped(at + kStart.size(), key);
  std::memcpy(at, kBetween.data(), kBetween.size());
  at = putJsonEscaped(at + kBetween.size(), text);
  *at++ = '"';
  out.keepTo(at);
}

// Hands member lines on as one JSON object, in pieces: "{}\n" when there
// is no line.
class JsonObject {
 public:
  explicit JsonObject(const PutPieces& put) : put_(put) {}

  // Hands on the lines in `texts`, in puts of several at a time. Each may
  // hold none, or end inside a line that the next goes on with. False when
  // a put fails.
  bool put(std::span<TextBuffer> texts);
  bool put(TextBuffer& lines) { return put(std::span(&lines, 1)); }

  // Hands on the last lines and the object's end.
  bool end(TextBuffer& lines) {
    if (!opened_ && lines.size() == 0) {
      const std::string_view empty = member_line::kEmptyObject;
      return put_(std::span(&empty, 1));
    }
    lines.append(member_line::kObjectEnd);
    return put(lines);
  }

 private:
  const PutPieces& put_;
  bool opened_ = false;
};

}  // namespace zuvex
