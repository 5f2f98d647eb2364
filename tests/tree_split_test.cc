// The tree cut into parts: which entries each part holds, and the numbers
// each starts from, which must keep the walk's order with room for 2^40
// templates in every part.
#include "parallel-walk/tree-split.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/folder-path.h"
#include "parallel-walk/listing.h"
#include "parallel-walk/walk-failure.h"
#include "tree_fixtures.h"

namespace zuvex {
namespace {

constexpr uint64_t kLeastRoom = uint64_t{1} << 40;
// The last number a part with that room may start from.
constexpr uint64_t kLastFrom = ~uint64_t{0} - (kLeastRoom - 1);

// A part as the walk takes it up: where its top folder is below the root,
// the entries of that folder it walks, and its first number.
struct PartView {
  std::string folder;
  std::string entries;
  uint64_t order;
  bool operator==(const PartView&) const = default;
};

void PrintTo(const PartView& part, std::ostream* out) {
  *out << "{\"" << part.folder << "\", \"" << part.entries << "\", "
       << part.order << "}";
}

// The parts splitTree makes of `tree` for `maxBegun` walked at once, with
// `freeDescriptors` for the budget; into `listed`, how many folders below
// the root it opened to list.
std::vector<PartView> split(const TempTree& tree, size_t maxBegun,
                            size_t freeDescriptors = 1000,
                            size_t* listed = nullptr) {
  FolderBudget budget(freeDescriptors);
  WalkFailure failure;
  Frame root;
  root.path = rootPath(tree.root());
  platform::Folder folder;
  platform::SystemError error = 0;
  EXPECT_TRUE(platform::openRootFolder(tree.root(), folder, error)) << error;
  root.folder = budget.adopt(std::move(folder));
  EXPECT_EQ(listSorted(*root.folder, root.entries), 0u);
  const std::vector<Part> parts =
      splitTree(std::move(root), maxBegun, budget, failure);
  EXPECT_FALSE(failure.failed());
  if (listed != nullptr) *listed = budget.count() - 1;  // the root's is held
  std::vector<PartView> views;
  for (const Part& part : parts) {
    const Frame& top = part.stack.back();
    PartView view{std::string(top.path->begin() + static_cast<std::ptrdiff_t>(
                                                      tree.root().size()),
                              top.path->end()),
                  "", part.order};
    for (const platform::DirEntry& entry : top.entries)
      view.entries += (view.entries.empty() ? "" : " ") + entry.name;
    views.push_back(view);
  }
  return views;
}

// Numbers that keep the walk's order: each part starts past the one
// before it by 2^40 at least, and the last has 2^40 before 2^64.
void expectRoomInOrder(const std::vector<PartView>& parts) {
  ASSERT_FALSE(parts.empty());
  for (size_t i = 1; i < parts.size(); ++i) {
    EXPECT_GT(parts[i].order, parts[i - 1].order) << "part " << i;
    EXPECT_GE(parts[i].order - parts[i - 1].order, kLeastRoom)
        << "part " << i << " begins too close after part " << i - 1;
  }
  EXPECT_LE(parts.back().order, kLastFrom);
}

void fill(const TempTree& tree, const std::vector<std::string>& files) {
  for (const std::string& file : files) tree.write(file, "");
}

// The root's folders and the runs of files between them are parts, each
// with its place in the top bits; a part that is one folder is listed and
// cut again; one walked at once takes the whole tree, and so does a
// budget that leaves no folder to list, cut at the root alone.
TEST(SplitTree, PartsInWalkOrderNumberedFromTheirPlace) {
  const TempTree tree;
  fill(tree, {"a.html", "b/x.html", "b/y/z.html", "c.html", "d.html",
              "e/w.html", "notes.txt"});
  constexpr uint64_t kQuarter = uint64_t{1} << 62;
  struct Case {
    const char* name;
    size_t maxBegun;
    size_t freeDescriptors;
    std::vector<PartView> parts;
  };
  const std::vector<Case> cases = {
      {"one at a time", 1, 1000, {{"", "a.html b c.html d.html e", 0}}},
      {"two at once",
       2,
       1000,
       {{"", "a.html", 0},
        {"/b", "x.html", kQuarter},
        {"/b/y", "z.html", kQuarter + kQuarter / 2},
        {"", "c.html d.html", 2 * kQuarter},
        {"/e", "w.html", 3 * kQuarter}}},
      {"no folder to list",
       2,
       8,
       {{"", "a.html", 0},
        {"", "b", kQuarter},
        {"", "c.html d.html", 2 * kQuarter},
        {"", "e", 3 * kQuarter}}},
  };
  for (const Case& c : cases) {
    const std::vector<PartView> parts =
        split(tree, c.maxBegun, c.freeDescriptors);
    EXPECT_EQ(parts, c.parts) << c.name;
    expectRoomInOrder(parts);
  }
}

// A chain of a file and a folder at every level: each cut takes a bit
// from the numbers, until a part would keep fewer than 40 bits; the rest
// of the chain stays one part, with exactly 2^40 numbers left to it.
TEST(SplitTree, EveryPartKeepsRoomForItsTemplates) {
  const TempTree tree;
  std::string dir;
  for (int level = 0; level < 30; ++level) {
    tree.write(dir + "a.html", "");
    dir += "d/";
  }
  const std::vector<PartView> parts = split(tree, 100);
  ASSERT_EQ(parts.size(), 25u);
  expectRoomInOrder(parts);
  std::string folder;
  for (size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(parts[i], (PartView{folder, "a.html", parts[i].order})) << i;
    folder += "/d";
  }
  EXPECT_EQ(parts.back(), (PartView{folder, "a.html d", kLastFrom}));
}

// Folders listed while splitting are listed before any reader runs: a
// tree of many leaf folders, whose listings make no more parts, has no
// more of them listed than parts are still wanted.
TEST(SplitTree, ListsNoMoreFoldersThanPartsAreWanted) {
  const TempTree tree;
  std::vector<std::string> files;
  for (int i = 0; i < 100; ++i)
    files.push_back("d" + std::to_string(100 + i) + "/a.html");
  fill(tree, files);
  size_t listed = 0;
  const std::vector<PartView> parts = split(tree, 14, 1000, &listed);
  EXPECT_EQ(parts.size(), 100u);
  EXPECT_LE(listed, 8 * 14 - 100u);
}

#ifndef _WIN32
// A folder that is all its part holds and cannot be opened stays as it
// is, entered no more: the split ends.
TEST(SplitTree, AFolderThatCannotBeOpenedIsLeft) {
  const TempTree tree;
  tree.write("locked/a.html", "");
  fs::permissions(tree.path("locked"), fs::perms::none);
  std::vector<PartView> parts;
  {
    const AsNobody nobody;
    parts = split(tree, 4);
  }
  fs::permissions(tree.path("locked"), fs::perms::owner_all);
  EXPECT_EQ(parts, (std::vector<PartView>{{"", "locked", 0}}));
}
#endif

}  // namespace
}  // namespace zuvex
