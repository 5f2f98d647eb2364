#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvex {
namespace {

using namespace std::string_literals;

std::string key(int i) {
  std::string k = "k";
  k += std::to_string(i);
  return k;
}

TEST(Catalogue, SettingReplacesAndSurvivesGrowth) {
  Catalogue catalogue;
  EXPECT_EQ(catalogue.find(""), std::nullopt);
  // Many times the first index size, through the sizes that share a
  // nursery and past them, and the member list from small blocks into
  // large ones, grown a few times there.
  constexpr int kKeys = 300000;
  for (int i = 0; i < kKeys; ++i) catalogue.set(key(i), "old");
  catalogue.set("", "empty key");
  for (int i = 0; i < kKeys; i += 2) catalogue.set(key(i), std::to_string(i));
  EXPECT_EQ(catalogue.size(), kKeys + 1u);
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(catalogue.find(key(i)), i % 2 == 0 ? std::to_string(i) : "old")
        << i;
  }
  EXPECT_EQ(catalogue.find(""), "empty key");
  EXPECT_EQ(catalogue.find(key(kKeys)), std::nullopt);
  EXPECT_EQ(catalogue.find("k1\0"s), std::nullopt);  // bytes, not C strings
}

TEST(Catalogue, EarlierFileNeverReplacesLater) {
  Catalogue catalogue;
  catalogue.set("k", "third file", 3);
  catalogue.set("k", "first file", 1);
  EXPECT_EQ(catalogue.find("k"), "third file");
  catalogue.set("k", "third file, later in it", 3);
  EXPECT_EQ(catalogue.find("k"), "third file, later in it");
  catalogue.set("k", "fourth", 4);
  EXPECT_EQ(catalogue.find("k"), "fourth");
}

TEST(Catalogue, MergeKeepsTheLaterFile) {
  // Two threads' catalogues: files 1 and 4 on one, 2 and 3 on the other.
  Catalogue a, b;
  a.set("x", "1", 1);
  a.set("y", "1", 1);
  a.set("x", "4", 4);
  b.set("x", "2", 2);
  b.set("y", "3", 3);
  b.set("z", "2", 2);
  a.mergeFrom(b);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(a.find("x"), "4");
  EXPECT_EQ(a.find("y"), "3");
  EXPECT_EQ(a.find("z"), "2");
}

// Texts that keep outgrowing their room leave old bytes behind: the
// catalogue must reclaim them, so that its records' blocks stay within a
// few large blocks of the 50 KB its members take however often they are
// set (never reclaimed, these settings would take 125 MB), and keep every
// member intact.
TEST(Catalogue, SettingAgainAndAgainStaysSmallAndRight) {
  Catalogue catalogue;
  constexpr int kKeys = 10, kRounds = 50000;
  const auto text = [](int round) {
    // One byte longer each time its key is set.
    return std::string(static_cast<size_t>(round / kKeys),
                       static_cast<char>('a' + round % 26));
  };
  size_t most = 0;
  for (int round = 0; round < kRounds; ++round) {
    catalogue.set("k" + std::to_string(round % kKeys), text(round), round);
    most = std::max(most, catalogue.recordBytes());
  }
  EXPECT_LE(most, 3 * platform::kLargeBlock);
  for (int k = 0; k < kKeys; ++k)
    EXPECT_EQ(catalogue.find("k" + std::to_string(k)),
              text(kRounds - kKeys + k));
}

// What a complete catalogue gives back is only room no member is in:
// every member stays, and members set after it land in that room. The
// last block in pages of its own, and in a large block.
TEST(Catalogue, ShrinkKeepsEveryMemberAndTakesMore) {
  for (const int keys : {1000, 60000}) {
    Catalogue catalogue;
    const auto text = [](int i, int round) {
      return std::string(static_cast<size_t>(i % 37 + round * 50),
                         static_cast<char>('a' + i % 26));
    };
    for (int i = 0; i < keys; ++i) catalogue.set(key(i), text(i, 0));
    catalogue.shrink();
    for (int i = 0; i < keys; ++i)
      ASSERT_EQ(catalogue.find(key(i)), text(i, 0)) << keys << " keys, " << i;
    // New members, and texts that outgrow their room, go where the
    // discarded pages were.
    for (int i = keys; i < 2 * keys; ++i) catalogue.set(key(i), text(i, 0));
    for (int i = 0; i < keys; i += 3) catalogue.set(key(i), text(i, 1));
    for (int i = 0; i < 2 * keys; ++i)
      ASSERT_EQ(catalogue.find(key(i)), text(i, i < keys && i % 3 == 0))
          << keys << " keys, " << i;
  }
}

// A catalogue whose index and spare room went to the output is still
// whole: its members in their order, found, and set again without a
// second copy, once setting has built the index anew.
TEST(Catalogue, GivingUpRoomKeepsEveryMemberAndSettingIndexesAgain) {
  Catalogue catalogue;
  constexpr int kKeys = 20000;
  for (int i = 0; i < kKeys; ++i) catalogue.set(key(i), "t" + key(i));
  std::vector<Block> room;
  catalogue.giveUpRoom(room);
  EXPECT_GE(room.size(), 2u);  // the index and the slots it grew out of
  ASSERT_EQ(catalogue.size(), size_t{kKeys});
  for (int i = 0; i < kKeys; i += 97) {
    EXPECT_EQ(catalogue.member(static_cast<size_t>(i)).first, key(i));
    EXPECT_EQ(catalogue.find(key(i)), "t" + key(i));
  }
  catalogue.set(key(7), "again");
  catalogue.set(key(kKeys), "new");
  EXPECT_EQ(catalogue.size(), kKeys + 1u);
  EXPECT_EQ(catalogue.find(key(7)), "again");
  EXPECT_EQ(catalogue.find(key(kKeys)), "new");
  EXPECT_EQ(catalogue.find(key(kKeys - 1)), "t" + key(kKeys - 1));
}

}  // namespace
}  // namespace zuvex
