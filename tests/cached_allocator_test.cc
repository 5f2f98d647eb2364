#include "threads/cached-allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zuvex {
namespace {

// Room the allocator gave a block, where it tells; else what was asked.
size_t roomOf([[maybe_unused]] void* block, [[maybe_unused]] size_t asked) {
#if defined(__GLIBC__)
  return malloc_usable_size(block);
#else
  return asked;
#endif
}

// A block kept for one size may be handed out for another of its class:
// each must have room for whatever it is taken for, fresh or kept.
TEST(BlockCache, EveryBlockHasRoomForItsSize) {
  constexpr size_t kMost = BlockCache::kLargest + 3 * BlockCache::kGrain;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<void*> blocks;
    // Taken from the largest down the second time, so that blocks kept
    // for a size are taken for smaller and larger ones of its class.
    for (size_t i = 1; i <= kMost; ++i) {
      const size_t size = pass == 0 ? i : kMost + 1 - i;
      void* block = BlockCache::take(size);
      ASSERT_GE(roomOf(block, size), size) << size << " bytes";
      std::memset(block, 0xA5, size);
      blocks.push_back(block);
    }
    for (size_t i = 0; i < blocks.size(); ++i)
      BlockCache::give(blocks[i], pass == 0 ? i + 1 : kMost - i);
  }
}

}  // namespace
}  // namespace zuvex
