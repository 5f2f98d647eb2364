// The platform's blocks that a catalogue's records, index and member list
// live in, and how large to ask for them.
#pragma once

#include <cstddef>
#include <memory>

#include "platform.h"

namespace zuvex {

// Gives a block back to the platform: its deleter, holding its size.
struct FreeBlock {
  size_t size;
  void operator()(char* block) const { platform::freeBlock(block, size); }
};
using Block = std::unique_ptr<char, FreeBlock>;

// From this size on, an index or a member list takes whole huge pages. A
// huge page is zeroed whole at its first touch: from here on the table
// fills at least half of it (an index is a power of two, a list fills
// what it takes before it grows), and that costs less than faulting in
// the pages one by one. Below, it would mostly zero what is never used.
inline constexpr size_t kHugeFrom = platform::kHugePage / 2;

// Bytes to ask for an index or a member list of `bytes`: whole huge pages
// from kHugeFrom on.
constexpr size_t tableBytes(size_t bytes) {
  return bytes >= kHugeFrom ? platform::wholeHugePages(bytes) : bytes;
}

}  // namespace zuvex
