#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform.h"

namespace zuvex::platform {
namespace {

// Small blocks on a thread of their own, past what any one huge page of
// them holds, with a large one between: every block keeps all of its bytes
// to itself, and each goes back as it came.
TEST(AllocateBlock, SmallBlocksNeverOverlap) {
  std::thread([] {
    std::vector<std::pair<char*, size_t>> blocks;
    size_t total = 0;
    for (size_t i = 0; total < 3 * kHugePage; ++i) {
      // 1 byte up to about 64 KiB, odd sizes among them.
      const size_t size = 1 + (i * 7919) % (64 << 10);
      char* block = allocateBlock(size);
      std::memset(block, static_cast<int>(i % 251), size);
      blocks.emplace_back(block, size);
      total += size;
      if (i == 20) blocks.emplace_back(allocateBlock(kHugePage), kHugePage);
    }
    for (size_t i = 0, n = 0; i < blocks.size(); ++i) {
      const auto [block, size] = blocks[i];
      if (size == kHugePage) continue;  // zeroed, not written
      for (size_t k = 0; k < size; ++k)
        ASSERT_EQ(block[k], static_cast<char>(n % 251))
            << "block " << n << " of " << size << " bytes, byte " << k;
      ++n;
    }
    for (const auto& [block, size] : blocks) freeBlock(block, size);
  }).join();
}

}  // namespace
}  // namespace zuvex::platform
