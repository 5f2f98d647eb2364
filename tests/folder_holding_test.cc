#include "parallel-walk/folder-holding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/folder-path.h"
#include "parallel-walk/listing.h"
#include "parallel-walk/part.h"
#include "parallel-walk/reader-hand-off.h"
#include "parallel-walk/walk-failure.h"
#include "tree_fixtures.h"

namespace zuvex {
namespace {

// Whether `folder` is the chain's folder at `level`: it alone holds a
// template of that name.
bool isLevel(const platform::Folder& folder, int level) {
  FolderEntries entries;
  if (listSorted(folder, entries) != 0) return false;
  for (const platform::DirEntry& entry : entries)
    if (entry.name == "level" + std::to_string(level) + ".html") return true;
  return false;
}

// A chain far deeper than the budget, walked down and back up as the walk
// does: no more folders are held than the budget allows, and every folder
// let go on the way down opens again as itself, from the root or from the
// nearest one still held.
TEST(FolderHolding, AnyDepthWithinTheBudget) {
  const TempTree tree;
  constexpr int kDepth = 40;
  std::string dir;
  for (int level = 0; level <= kDepth; ++level) {
    tree.write(dir + "level" + std::to_string(level) + ".html",
               std::to_string(level));
    dir += "c" + std::to_string(level) + "/";
  }
  const std::string rootText = tree.root();
  for (size_t freeDescriptors : {8u, 12u, 20u}) {
    FolderBudget budget(freeDescriptors);
    std::vector<Part> noParts;
    ReaderHandOff handOff(1, noParts, 1);
    WalkFailure failure;
    FolderHolding holding(rootText, budget, handOff, failure, false);
    Part part;
    {
      Frame& top = part.stack.emplace_back();
      platform::Folder folder;
      platform::SystemError error = 0;
      ASSERT_TRUE(platform::openRootFolder(rootText, folder, error));
      top.folder = budget.adopt(std::move(folder));
      top.path = rootPath(rootText);
    }
    for (int level = 0; level < kDepth; ++level) {
      const size_t index = part.stack.size() - 1;
      ASSERT_TRUE(holding.hold(part, index)) << "level " << level;
      Frame frame;
      frame.name = "c" + std::to_string(level);
      frame.path = folderPath(*part.stack[index].path, frame.name);
      ASSERT_TRUE(holding.open(part, part.stack[index].folder, frame.name,
                               *frame.path, frame.folder))
          << "level " << level;
      part.stack.push_back(std::move(frame));
      EXPECT_LE(budget.count(), budget.budget()) << "level " << level;
    }
    EXPECT_TRUE(isLevel(*part.stack.back().folder, kDepth));
    for (int level = kDepth - 1; level >= 0; --level) {
      part.stack.pop_back();
      ASSERT_TRUE(holding.hold(part, part.stack.size() - 1))
          << "level " << level;
      EXPECT_TRUE(isLevel(*part.stack.back().folder, level))
          << "level " << level << ", budget " << budget.budget();
      EXPECT_LE(budget.count(), budget.budget()) << "level " << level;
    }
    EXPECT_FALSE(failure.failed());
  }
}

}  // namespace
}  // namespace zuvex
