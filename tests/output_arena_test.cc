#include "output/output-arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace zuvex {
namespace {

Block blockOf(size_t size) {
  return Block(platform::allocateBlock(size), FreeBlock{size});
}

bool within(const char* at, size_t bytes, const char* block, size_t size) {
  return at >= block && at + bytes <= block + size;
}

// Arrays go in the smallest block of room that holds them, and only what
// none holds takes a fresh block.
TEST(OutputArena, TakesTheSmallestRoomThatFitsFirst) {
  std::vector<Block> room;
  room.push_back(blockOf(64 << 10));
  room.push_back(blockOf(16 << 10));
  const char* const large = room[0].get();
  const char* const small = room[1].get();
  OutputArena arena(std::move(room));
  const char* a = arena.take<char>(10000);
  EXPECT_TRUE(within(a, 10000, small, 16 << 10));
  const char* b = arena.take<char>(5000);  // what is left of that one
  EXPECT_TRUE(within(b, 5000, small, 16 << 10));
  const char* c = arena.take<char>(30000);
  EXPECT_TRUE(within(c, 30000, large, 64 << 10));
  const char* d = arena.take<char>(100000);
  EXPECT_FALSE(within(d, 1, large, 64 << 10) || within(d, 1, small, 16 << 10));
  for (const char* at : {a, b, c, d})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
}

}  // namespace
}  // namespace zuvex
