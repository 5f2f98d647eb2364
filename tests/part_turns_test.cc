// Whose turn it is at the parts, step by step as readers take them up and
// let them go.
#include "parallel-walk/part-turns.h"

#include <gtest/gtest.h>

#include <vector>

#include "parallel-walk/listing.h"
#include "parallel-walk/part.h"

namespace zuvex {
namespace {

// At most so many begun at once, in walk order; a begun part that nobody
// walks goes before a new one; a part is free again once let go; the walk
// is over with its last part.
TEST(PartTurns, PartsBeginInOrderAndNoMoreAtOnceThanAllowed) {
  std::vector<Part> parts(4);
  PartTurns turns(parts, 2);
  EXPECT_FALSE(turns.over());
  ASSERT_EQ(turns.free(), &parts[0]);
  turns.hold(&parts[0]);
  ASSERT_EQ(turns.free(), &parts[1]);
  turns.hold(&parts[1]);
  EXPECT_EQ(turns.free(), nullptr) << "two begun, both held";
  EXPECT_FALSE(turns.leave(parts[0], false));
  EXPECT_EQ(turns.free(), &parts[0]) << "begun before any new one";
  turns.hold(&parts[0]);
  EXPECT_FALSE(turns.leave(parts[1], true));
  ASSERT_EQ(turns.free(), &parts[2]) << "a part over makes room";
  turns.hold(&parts[2]);
  EXPECT_EQ(turns.free(), nullptr);
  EXPECT_FALSE(turns.leave(parts[0], true));
  EXPECT_FALSE(turns.leave(parts[2], true));
  ASSERT_EQ(turns.free(), &parts[3]);
  turns.hold(&parts[3]);
  EXPECT_FALSE(turns.over());
  EXPECT_TRUE(turns.leave(parts[3], true)) << "the last part";
  EXPECT_TRUE(turns.over());
  EXPECT_EQ(turns.free(), nullptr);
}

// A part that stopped at a folder a reader is listing waits, passed over,
// until that listing ends; one whose listing ended already does not.
TEST(PartTurns, APartWaitsForTheListingItStoppedAt) {
  std::vector<Part> parts(3);
  PartTurns turns(parts, 2);
  Listing listing;
  listing.state = Listing::State::Taken;
  turns.hold(turns.free());
  parts[0].parkOn = &listing;
  EXPECT_FALSE(turns.leave(parts[0], false));
  EXPECT_EQ(turns.parked(), 1u);
  EXPECT_EQ(turns.free(), &parts[1]) << "the parked part is passed over";
  turns.unpark();
  EXPECT_EQ(turns.parked(), 1u) << "its listing is still being made";
  listing.state = Listing::State::Done;
  turns.unpark();
  EXPECT_EQ(turns.parked(), 0u);
  EXPECT_EQ(parts[0].parkOn, nullptr);
  EXPECT_EQ(turns.free(), &parts[0]);

  // Its listing done before it is let go: free at once.
  turns.hold(&parts[0]);
  parts[0].parkOn = &listing;
  EXPECT_FALSE(turns.leave(parts[0], false));
  EXPECT_EQ(turns.parked(), 0u);
  EXPECT_EQ(parts[0].parkOn, nullptr);
  EXPECT_EQ(turns.free(), &parts[0]);
}

}  // namespace
}  // namespace zuvex
