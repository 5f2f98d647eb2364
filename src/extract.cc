#include "extract.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zuvex {
namespace {

// Position of the next marker at or after `pos`, or npos. Tests a block of
// places at a time for the marker's first and last bytes, in a plain loop
// that compilers turn into vector code, and compares the whole marker only
// in a block where some place has both.
size_t findMarker(std::string_view s, size_t pos) {
  constexpr size_t kBlock = 64;
  constexpr size_t kLast = kMarker.size() - 1;
  const auto* base = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const auto matchesAt = [&](size_t at) {
    return std::memcmp(base + at, kMarker.data(), kMarker.size()) == 0;
  };
  size_t i = pos;
  for (; i + kLast + kBlock <= n; i += kBlock) {
    // Bitwise, not logical: no branch per byte, so the loop vectorises.
    unsigned any = 0;
    for (size_t k = 0; k < kBlock; ++k)
      any |= static_cast<unsigned>(base[i + k] == kMarker.front()) &
             static_cast<unsigned>(base[i + k + kLast] == kMarker.back());
    if (any == 0) continue;
    for (size_t k = 0; k < kBlock; ++k)
      if (base[i + k] == kMarker.front() && matchesAt(i + k)) return i + k;
  }
  for (; i + kMarker.size() <= n; ++i)
    if (matchesAt(i)) return i;
  return std::string_view::npos;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

bool isCollapseSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Byte length of the Unicode white-space character at `s[i]`, or 0.
size_t whiteSpaceLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b == 0x20 || (b >= 0x09 && b <= 0x0D)) return 1;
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
    case 0xE3:  // U+3000
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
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

// One word of a key list: its key, and whether it was bracketed (and so
// records the empty text).
struct Word {
  std::string_view key;
  bool bracketed;
};

// Sets every key of one element's key list, in order. `words` and `text`
// are scratch space kept from element to element.
void record(Catalogue& catalogue, std::string_view keys,
            std::string_view rawText, std::vector<Word>& words,
            std::string& text) {
  words.clear();
  size_t lastPlain = std::string_view::npos;
  for (size_t i = 0; i < keys.size();) {
    if (size_t w = whiteSpaceLength(keys, i)) {
      i += w;
      continue;
    }
    size_t end = i + 1;
    while (end < keys.size() && whiteSpaceLength(keys, end) == 0) ++end;
    const std::string_view word = keys.substr(i, end - i);
    const size_t bracket = word.find('[');
    if (bracket == std::string_view::npos) lastPlain = words.size();
    words.push_back({word.substr(0, bracket), bracket != std::string_view::npos});
    i = end;
  }
  if (lastPlain != std::string_view::npos) scrubTextInto(rawText, text);
  for (size_t k = 0; k < words.size(); ++k) {
    std::string& target = catalogue.textFor(words[k].key);
    if (words[k].bracketed)
      target.clear();
    else if (k == lastPlain)
      target.swap(text);  // the last user takes the text, uncopied
    else
      target.assign(text);
  }
}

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
  out.clear();
  out.reserve(end - begin);  // the most it can take: no regrowth
  size_t i = begin;
  while (i < end) {
    // Copy the run up to the next collapse character in one piece.
    size_t run = i;
    while (run < end && !isCollapseSpace(text[run])) ++run;
    out.append(text.data() + i, run - i);
    if (run == end) break;
    out.push_back(' ');
    i = run + 1;
    while (i < end && isCollapseSpace(text[i])) ++i;
  }
}

std::string scrubText(std::string_view text) {
  std::string out;
  scrubTextInto(text, out);
  return out;
}

size_t NextByte::from(size_t pos) {
  if (pos >= searchedFrom_ && pos <= found_) return found_;
  found_ = s_.size();
  if (pos < s_.size()) {
    const void* hit = std::memchr(s_.data() + pos, c_, s_.size() - pos);
    if (hit != nullptr) found_ = static_cast<const char*>(hit) - s_.data();
  }
  searchedFrom_ = pos;
  return found_;
}

MarkerScanner::MarkerScanner(std::string_view content)
    : content_(content),
      nextDouble_(content, '"'),
      nextSingle_(content, '\''),
      nextGreater_(content, '>'),
      nextLess_(content, '<') {}

bool MarkerScanner::next(std::string_view& keys, std::string_view& text) {
  const size_t n = content_.size();
  while (pos_ < n) {
    const size_t start = findMarker(content_, pos_);
    if (start == std::string_view::npos) break;
    pos_ = start + 1;  // where the search goes on if nothing matches here
    const size_t open = start + kMarker.size();
    if (open >= n || !isQuote(content_[open])) continue;
    const size_t close =
        std::min(nextDouble_.from(open + 1), nextSingle_.from(open + 1));
    if (close == n || close == open + 1) continue;  // unclosed or empty value
    const size_t tagEnd = nextGreater_.from(close + 1);
    if (tagEnd == n) continue;
    const size_t textBegin = tagEnd + 1;
    if (textBegin == n || content_[textBegin] == '<') continue;  // no text
    const size_t textEnd = nextLess_.from(textBegin);
    keys = content_.substr(open + 1, close - open - 1);
    text = content_.substr(textBegin, textEnd - textBegin);
    pos_ = textEnd;  // markers inside the text belong to this match
    return true;
  }
  pos_ = n;
  return false;
}

void parseContentInto(std::string_view content, Catalogue& catalogue) {
  MarkerScanner scanner(content);
  std::string_view keys, rawText;
  std::vector<Word> words;
  std::string text;
  while (scanner.next(keys, rawText))
    record(catalogue, keys, rawText, words, text);
}

Catalogue parseContent(std::string_view content) {
  Catalogue catalogue;
  parseContentInto(content, catalogue);
  return catalogue;
}

}  // namespace zuvex
