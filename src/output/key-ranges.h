// Keys split into ranges of byte order, so that each range can be merged,
// sorted and rendered on its own: how many ranges, their bounds drawn from
// sampled keys, and the range of a key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

namespace zuvex {

// How many ranges `members` keys in all are split into for `threads`
// threads: at most 256, so that a byte tells a member's range.
size_t rangeCount(size_t members, unsigned threads);

// At most 32 bytes of a key, copied: any bytes bound a range, and a copy
// is compared without a miss on another thread's memory.
struct KeySample {
  std::array<char, 32> bytes;
  uint8_t size;
  std::string_view view() const { return {bytes.data(), size}; }
  bool operator<(const KeySample& other) const { return view() < other.view(); }
};

// Which keys of each catalogue are sampled, for `ranges` ranges of `members`
// keys in all: every this many.
size_t sampleStep(size_t members, size_t ranges);

// Every `step`-th key of `catalogue`, sorted.
std::vector<KeySample> sampleKeys(const Catalogue& catalogue, size_t step);

// Bounds between `ranges` ranges: every (count / ranges)-th of the samples
// of every run (each sorted) in the order of all of them, ascending, none
// twice. Fewer when few samples differ.
std::vector<std::string> chooseSplitters(
    const std::vector<std::vector<KeySample>>& runs, size_t ranges);

// Ranges bounded by splitters: range r holds the keys from splitter r - 1
// on, below splitter r.
class KeyRanges {
 public:
  // `splitters` ascending, none twice.
  explicit KeyRanges(std::vector<std::string> splitters);

  // The range of `key`: how many splitters are at most `key`.
  size_t rangeOf(std::string_view key) const;

  // Bytes every key of `range` begins with: those its bounds share, as any
  // key between two strings begins with what they share.
  size_t prefixOf(size_t range) const;

 private:
  std::vector<std::string> splitters_;
  size_t shared_ = 0;             // bytes every splitter begins with
  std::vector<uint64_t> chunks_;  // their eight bytes after those
};

}  // namespace zuvex
