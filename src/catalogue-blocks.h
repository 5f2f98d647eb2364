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

// From this size on, an index or a member list takes whole huge pages,
// and the arena's shared blocks are a huge page each.
inline constexpr size_t kHugeFrom = 256 << 10;

// Bytes to ask for an index or a member list of `bytes`: whole huge pages
// from kHugeFrom on, where zeroing a huge page costs less than faulting in
// the pages that filling it touches one by one.
constexpr size_t tableBytes(size_t bytes) {
  return bytes >= kHugeFrom ? platform::wholeHugePages(bytes) : bytes;
}

}  // namespace zuvex
