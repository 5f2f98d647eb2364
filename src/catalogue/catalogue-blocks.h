// The platform's blocks that a catalogue's records, index and member list
// live in, and how large to ask for them.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace zuvex {

// Gives a block back to the platform: its deleter, holding its size.
struct FreeBlock {
  size_t size;
  void operator()(char* block) const { platform::freeBlock(block, size); }
};
using Block = std::unique_ptr<char, FreeBlock>;

// From this size on, an index or a member list takes whole large blocks,
// a list filling what it takes before it grows: untouched pages cost
// nothing, and an index a list grew out of is a whole block to reuse.
inline constexpr size_t kWholeBlocksFrom = platform::kLargeBlock / 2;

// Bytes to ask for an index or a member list of `bytes`: whole large
// blocks from kWholeBlocksFrom on.
constexpr size_t tableBytes(size_t bytes) {
  return bytes >= kWholeBlocksFrom ? platform::wholeLargeBlocks(bytes) : bytes;
}

}  // namespace zuvex
