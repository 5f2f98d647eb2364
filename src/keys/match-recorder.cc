#include "keys/match-recorder.h"

#include <bit>
#include <cstring>

#include "keys/scrub-text.h"

namespace zuvex {
namespace {

// Settings kept back at most, and the longest text kept back with them.
constexpr size_t kKeptSettings = 32;
constexpr size_t kKeptTextLimit = 4096;

// End of the key that begins at `i`: the next white space, or the end.
// Eight bytes at a time past those that cannot begin any (from 0x21 to
// 0x7F): byte by byte, the search took half of the recorder's time.
size_t keyEnd(std::string_view keys, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = kOnes * 0x80;
  size_t end = i + 1;
  while (end < keys.size()) {
    if (std::endian::native == std::endian::little && end + 8 <= keys.size()) {
      uint64_t x;
      std::memcpy(&x, keys.data() + end, 8);
      // Bytes below 0x21, and from 0x80. A borrow can mark a byte wrongly
      // only above one rightly marked, so the lowest mark is right.
      const uint64_t marks = ((x - kOnes * 0x21) & ~x & kHighs) | (x & kHighs);
      if (marks == 0) {
        end += 8;
        continue;
      }
      end += static_cast<size_t>(std::countr_zero(marks)) / 8;
    }
    if (whiteSpaceLength(keys, end) != 0) return end;
    ++end;
  }
  return end;
}

}  // namespace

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
    const size_t end = keyEnd(keys, i);
    const std::string_view word = keys.substr(i, end - i);
    const size_t bracket = word.find('[');
    anyPlain |= bracket == std::string_view::npos;
    words_.push_back(
        {word.substr(0, bracket), bracket != std::string_view::npos});
    i = end;
  }
  // Cleaned straight into the texts kept back, and a long one set at once
  // with them.
  const size_t textAt = texts_.size();
  if (anyPlain) scrubTextOnto(match.text, texts_);
  const size_t textLength = texts_.size() - textAt;
  for (const Word& word : words_) {
    pending_.push_back(
        {word.key, textAt, word.bracketed ? 0 : textLength, order});
  }
  if (pending_.size() >= kKeptSettings || texts_.size() > kKeptTextLimit)
    flush(catalogue);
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

}  // namespace zuvex
