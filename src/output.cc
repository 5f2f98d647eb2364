#include "output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "platform.h"

namespace zuvex {
namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when s[i]
// does not begin one (stray continuation, truncated, overlong, surrogate,
// beyond U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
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

// True for the bytes written as they are: printable ASCII but the quote and
// the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// True when one of the eight bytes in `x` needs more than a copy: below
// 0x20, a quote, a backslash, or not ASCII. May not say which.
bool needsCare(uint64_t x) {
  const auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((x | ((x - kOnes * 0x20) & ~x)) & kHighs) != 0 ||
         hasZero(x ^ (kOnes * '"')) != 0 || hasZero(x ^ (kOnes * '\\')) != 0;
}

// End of the run of plain bytes that starts at `i`, or `until`.
size_t plainRunEnd(std::string_view s, size_t i, size_t until) {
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
    uint64_t x;
    std::memcpy(&x, bytes + i, 8);
    if (needsCare(x)) break;
    i += 8;
  }
  while (i < until && kPlain[bytes[i]]) ++i;
  return i;
}

// Keeps the text short: whenever it passes a chunk, `flush` takes it.
class Sink {
 public:
  explicit Sink(size_t chunk) : chunk_(chunk) {}
  std::string text;
  template <class Flush>
  bool maybeFlush(Flush& flush) {
    if (text.size() < chunk_) return true;
    const bool ok = flush(text);
    text.clear();
    return ok;
  }

 private:
  size_t chunk_;
};

// The name a JSON reader decodes from `key` as written: each byte that does
// not begin a valid UTF-8 sequence becomes U+FFFD. False when that name is
// the key itself and holds no U+FFFD, so that no other key has it.
bool sharedName(std::string_view key, std::string& name) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  name.clear();
  bool shared = false;
  for (size_t i = 0; i < key.size();) {
    const size_t len = utf8Length(key, i);
    if (len == 0) {
      name += kReplacement;
      shared = true;
      ++i;
      continue;
    }
    if (key.substr(i, len) == kReplacement) shared = true;
    name.append(key, i, len);
    i += len;
  }
  return shared;
}

// Of keys that would be written as the same name, keeps in `order` only the
// one set last; the others are taken out. Only keys with a byte from 0x80
// on are looked at: no other can share a name.
void dropSharedNames(const Catalogue& catalogue, std::vector<uint32_t>& order) {
  const std::vector<uint32_t>& candidates = catalogue.nonAsciiKeys();
  if (candidates.size() < 2) return;
  std::vector<std::pair<std::string, uint32_t>> named;
  std::string name;
  for (const uint32_t index : candidates)
    if (sharedName(catalogue.member(index).first, name))
      named.emplace_back(name, index);
  if (named.size() < 2) return;
  std::sort(named.begin(), named.end());
  std::vector<bool> dropped;
  for (size_t from = 0, to; from < named.size(); from = to) {
    uint32_t kept = named[from].second;
    for (to = from + 1;
         to < named.size() && named[to].first == named[from].first; ++to) {
      uint32_t other = named[to].second;
      if (catalogue.lastSet(other) > catalogue.lastSet(kept))
        std::swap(kept, other);
      if (dropped.empty()) dropped.resize(catalogue.size());
      dropped[other] = true;
    }
  }
  if (!dropped.empty())
    std::erase_if(order, [&](uint32_t index) { return dropped[index]; });
}

// Renders the members, handing the text to `flush` in pieces of about
// `chunk` bytes; stops at the first flush that fails.
template <class Flush>
bool render(const Catalogue& catalogue, size_t chunk, Flush&& flush) {
  Sink sink(chunk);
  std::string& out = sink.text;
  if (catalogue.empty()) {
    out = "{}\n";
    return flush(out);
  }
  // A string's escaped bytes, a chunk at a time, so a huge text is never
  // held twice.
  const auto putString = [&](std::string_view s) {
    if (s.size() <= chunk) {
      appendJsonPart(out, s, 0, s.size());
      return true;
    }
    for (size_t i = 0; i < s.size();) {
      i = appendJsonPart(out, s, i,
                         s.size() - i > chunk ? i + chunk : s.size());
      if (!sink.maybeFlush(flush)) return false;
    }
    return true;
  };
  std::vector<uint32_t> order = catalogue.sortedIndices();
  dropSharedNames(catalogue, order);
  if (chunk == SIZE_MAX) {
    // Indent, four quotes, ": " and ",\n"; more only if escapes grow it.
    size_t bytes = 4;
    for (size_t i = 0; i < catalogue.size(); ++i) {
      const auto [key, text] = catalogue.member(i);
      bytes += key.size() + text.size() + 12;
    }
    out.reserve(bytes);
  } else {
    out.reserve(chunk + chunk / 4);
  }
  out += "{\n";
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 2 * kAhead < order.size())
      catalogue.prefetchEntry(order[k + 2 * kAhead]);
    if (k + kAhead < order.size()) catalogue.prefetchBytes(order[k + kAhead]);
    const auto [key, text] = catalogue.member(order[k]);
    out += "    \"";
    if (!putString(key)) return false;
    out += "\": \"";
    if (!putString(text)) return false;
    out += k + 1 < order.size() ? "\",\n" : "\"\n";
    if (!sink.maybeFlush(flush)) return false;
  }
  out += "}\n";
  return flush(out);
}

// Output goes out in pieces of this size.
constexpr size_t kOutputChunk = 256 << 10;

}  // namespace

size_t appendJsonPart(std::string& out, std::string_view s, size_t i,
                      size_t until) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (i < until) {
    const size_t run = plainRunEnd(s, i, until);
    out.append(s.data() + i, run - i);
    i = run;
    if (i == until) break;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      continue;
    }
    const size_t len = utf8Length(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (len == 3 && b == 0xE2 && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  return i;
}

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  appendJsonPart(out, s, 0, s.size());
  out.push_back('"');
}

std::string renderCatalogue(const Catalogue& catalogue) {
  std::string whole;
  render(catalogue, SIZE_MAX, [&whole](std::string& piece) {
    whole.swap(piece);
    return true;
  });
  return whole;
}

bool writeCatalogue(const Catalogue& catalogue, std::string& error) {
  return render(catalogue, kOutputChunk, [&error](const std::string& piece) {
    return platform::writeStandardOutput(piece, error);
  });
}

}  // namespace zuvex
