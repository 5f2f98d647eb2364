// The key index on its own, with hashes chosen to collide: probing past
// slots of other keys and round the end, keys told apart by their bytes,
// and growth that keeps every member.
#include "catalogue/key-index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuvex {
namespace {

using namespace std::string_literals;

// Members of an index under test: their keys, and how often one is read.
struct Members {
  std::vector<std::string> keys;
  mutable size_t reads = 0;
  std::string_view operator()(uint32_t member) const {
    ++reads;
    return keys[member];
  }
};

// Adds `key` with `hash` where slotOf says, as the catalogue does.
void add(KeyIndex& index, Members& members, const std::string& key,
         uint32_t hash) {
  const size_t slot = index.slotOf(key, hash, members);
  ASSERT_EQ(index[slot].member, 0u) << testing::PrintToString(key);
  members.keys.push_back(key);
  index.fill(slot, {hash, static_cast<uint32_t>(members.keys.size())});
}

// The member that `key` finds, or 0.
uint32_t find(const KeyIndex& index, const Members& members,
              const std::string& key, uint32_t hash) {
  return index[index.slotOf(key, hash, members)].member;
}

// Keys that share a hash, or only its low bits, in the last slot and on
// round to the first: each found as itself, told apart by length and by
// every byte (zero bytes too); keys of another hash passed without being
// read.
TEST(KeyIndex, CollidingKeysAreToldApartByTheirBytes) {
  KeyIndex index;
  (void)index.grow();
  ASSERT_EQ(index.size(), 64u);
  const uint32_t last = 63, sameLowBits = 63 + 64;
  // A longer key before a shorter one it begins with.
  const std::vector<std::string> keys = {"", "a\0"s, "a", "ab", "b", "\0"s};
  Members members;
  for (const std::string& key : keys) add(index, members, key, last);
  add(index, members, "other", sameLowBits);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(find(index, members, keys[i], last), i + 1)
        << testing::PrintToString(keys[i]);
  // Past the run of six with another hash, unread, to its own.
  members.reads = 0;
  EXPECT_EQ(find(index, members, "other", sameLowBits), keys.size() + 1);
  EXPECT_EQ(members.reads, 1u);
  // Absent: the first empty slot after the run, round the end.
  const size_t slot = index.slotOf("c", last, members);
  EXPECT_EQ(index[slot].member, 0u);
  EXPECT_EQ(slot, keys.size());  // slots 63, 0, ..., 5 hold the seven
  for (const std::string& absent : {"c"s, "a\0\0"s, "ba"s})
    EXPECT_EQ(find(index, members, absent, last), 0u)
        << testing::PrintToString(absent);
}

// Growing keeps every member at a slot its key finds; hashes that shared
// a home part where the next bit differs. Clearing leaves as many slots,
// all empty.
TEST(KeyIndex, GrowthKeepsEveryMember) {
  KeyIndex index;
  Members members;
  const auto hashOf = [](size_t i) {
    // Pairs that agree in their low six bits, not in the seventh.
    return static_cast<uint32_t>((i / 2) * 3 % 64 + (i % 2) * 64);
  };
  for (size_t i = 0; i < 32; ++i) {
    while (2 * (members.keys.size() + 1) > index.size()) (void)index.grow();
    add(index, members, "k" + std::to_string(i), hashOf(i));
  }
  EXPECT_EQ(index.size(), 64u);
  (void)index.grow();
  EXPECT_EQ(index.size(), 128u);
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(find(index, members, "k" + std::to_string(i), hashOf(i)), i + 1)
        << i;
    // Every home differs in 128 slots: each member sits at its own.
    EXPECT_EQ(index.slotOf("k" + std::to_string(i), hashOf(i), members),
              hashOf(i) % 128)
        << i;
  }
  index.clear();
  EXPECT_EQ(index.size(), 128u);
  for (size_t slot = 0; slot < index.size(); ++slot)
    EXPECT_EQ(index[slot].member, 0u) << slot;
}

}  // namespace
}  // namespace zuvex
