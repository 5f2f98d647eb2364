#include "walk/serial-walk.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tree_fixtures.h"
#include "walk_recorder.h"

namespace zuvex {
namespace {

WalkAccount walked(const std::string& root, const std::string& failAt = {}) {
  WalkAccount account = recordWalk(
      [&](const TemplateSink& sink, ScanFailure& failure) {
        return walkSerially(root, sink, failure);
      },
      failAt);
  EXPECT_FALSE(account.numberRepeated || account.numberOutOfOrder) << root;
  EXPECT_EQ(account.highestReader, 0u) << root;
  return account;
}

// The paths of the templates, below `root`, in the order they were read.
std::vector<std::string> pathsBelow(const WalkAccount& account,
                                    const std::string& root) {
  std::vector<std::string> paths;
  for (const FoundFile& file : account.files)
    paths.push_back(file.path.substr(root.size() + 1));
  return paths;
}

TEST(SerialWalk, NamesInByteOrderDepthFirst) {
  const TempTree tree;
  // Folders among files by name alone; "a" before "a-b.html" before
  // "a.html"; capitals first; templates chosen by extension, any case.
  for (const char* rel :
       {"a.html", "a-b.html", "a/x.html", "a/b/y.vue", "B.html", "Z.HTM",
        "notes.txt", "z/y/x.njk", "z/y/readme.md", "z/0.html"})
    tree.write(rel, std::string("<b data-vorantel=\"k\">") + rel + "</b>");
#ifndef _WIN32
  tree.write("\xc3\xa9.html", "after every ASCII name");
#endif
  const WalkAccount account = walked(tree.root());
  EXPECT_EQ(account.ending(), "whole");
  std::vector<std::string> want = {"B.html",   "Z.HTM",    "a/b/y.vue",
                                   "a/x.html", "a-b.html", "a.html",
                                   "z/0.html", "z/y/x.njk"};
#ifndef _WIN32
  want.push_back("\xc3\xa9.html");
#endif
  EXPECT_EQ(pathsBelow(account, tree.root()), want);
  EXPECT_EQ(account.files[0].content, "<b data-vorantel=\"k\">B.html</b>");
  EXPECT_FALSE(account.files[0].isRoot);
}

// The reader gets the head a batch read and the rest from the file: sizes
// around the batch's head, and more files than a batch holds.
TEST(SerialWalk, HeadAndRestMakeTheWholeContent) {
  const TempTree tree;
  constexpr size_t kHead = platform::FileBatch::kHead;
  std::vector<std::string> contents;
  for (size_t size : {size_t{0}, size_t{1}, kHead - 1, kHead, kHead + 1,
                      size_t{5} * kHead + 7}) {
    for (int copy = 0; copy < 4; ++copy) {
      std::string content;
      for (size_t i = 0; i < size; ++i)
        content.push_back(static_cast<char>('a' + (i * 7 + copy) % 26));
      contents.push_back(content);
    }
  }
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".html";
    tree.write(name, contents[i]);
  }
  const WalkAccount account = walked(tree.root());
  ASSERT_EQ(account.files.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i)
    EXPECT_EQ(account.files[i].content, contents[i]) << "file " << i;
}

TEST(SerialWalk, ReaderFailureEndsTheWalk) {
  const TempTree tree;
  for (const char* rel : {"a.html", "b/c.html", "d.html", "e/f.html"})
    tree.write(rel, "x");
  const std::string failAt = tree.root() + "/b/c.html";  // as walks join
  const WalkAccount account = walked(tree.root(), failAt);
  EXPECT_EQ(account.ending(), "cannot read " + failAt + ": error 99999");
  EXPECT_EQ(account.files.size(), 2u);  // nothing after it is read
}

// The root as given: a folder, a template read as one file, anything else
// read as nothing, and one that is not there a failure with its path.
TEST(SerialWalk, RootsAsGiven) {
  const TempTree tree;
  tree.write("folder/a.html", "in a folder");
  tree.write("page.vue", "a root page");
  tree.write("notes.txt", "not a template");
  const std::string page = tree.path("page.vue").string();
  WalkAccount account = walked(page);
  ASSERT_EQ(account.files.size(), 1u);
  EXPECT_EQ(account.files[0], (FoundFile{page, "a root page", true}));
  account = walked(tree.path("notes.txt").string());
  EXPECT_EQ(account.ending(), "whole");
  EXPECT_TRUE(account.files.empty());
  const std::string missing = tree.path("missing").string();
  account = walked(missing);
  EXPECT_EQ(account.failure.kind, ScanFailure::Kind::CannotRead);
  EXPECT_EQ(account.failure.path, missing);
  EXPECT_NE(account.failure.error, 0u);
  // A separator at the end is not doubled in the paths.
  const std::string folder = tree.path("folder").string() + "/";
  account = walked(folder);
  ASSERT_EQ(account.files.size(), 1u);
  EXPECT_EQ(account.files[0].path, folder + "a.html");
}

#ifndef _WIN32
// Links to folders are never entered, neither below the root nor as the
// root itself unless it ends in a separator; links to files are read.
// Only regular files are read: never a FIFO, never waited on.
TEST(SerialWalk, LinksAreNeverEnteredAndOnlyRegularFilesRead) {
  const TempTree tree;
  tree.write("dir/in.html", "inside");
  fs::create_directory_symlink("dir", tree.path("link"));
  fs::create_directory_symlink("dir", tree.path("link.vue"));
  fs::create_symlink("dir/in.html", tree.path("file-link.html"));
  fs::create_symlink("loop.html", tree.path("loop.html"));
  fs::create_symlink("missing.html", tree.path("dangling.html"));
#ifndef __wasi__  // WASI makes no FIFOs: e2e.py puts one in its way
  ASSERT_EQ(mkfifo(tree.path("fifo.html").c_str(), 0644), 0);
#endif
  const WalkAccount account = walked(tree.root());
  EXPECT_EQ(account.ending(), "whole");
  EXPECT_EQ(pathsBelow(account, tree.root()),
            (std::vector<std::string>{"dir/in.html", "file-link.html"}));
  EXPECT_EQ(account.files[1].content, "inside");

  EXPECT_TRUE(walked(tree.path("link").string()).files.empty());
  EXPECT_EQ(walked(tree.path("link").string() + "/").files.size(), 1u);
#ifndef __wasi__
  EXPECT_TRUE(walked(tree.path("fifo.html").string()).files.empty());
#endif
  EXPECT_EQ(walked(tree.path("file-link.html").string()).files.size(), 1u);
}

// Folders and files that cannot be opened, listed or searched are passed
// over, and the walk goes on after them.
TEST(SerialWalk, WhatCannotBeReadBelowTheRootIsPassedOver) {
#ifdef __wasi__
  GTEST_SKIP() << "WASI cannot set permissions: e2e.py locks them from outside";
#else
  const TempTree tree;
  tree.write("a.html", "first");
  for (const char* rel : {"locked/in.html", "names-only/in.html",
                          "search-only/in.html", "secret.html"})
    tree.write(rel, "never");
  tree.write("z/z.html", "after");
  fs::permissions(tree.path("locked"), fs::perms::none);
  fs::permissions(tree.path("names-only"), fs::perms::owner_read);
  fs::permissions(tree.path("search-only"), fs::perms::owner_exec);
  fs::permissions(tree.path("secret.html"), fs::perms::none);
  fs::permissions(tree.root(), fs::perms::all);  // for nobody to get in
  WalkAccount account;
  {
    const AsNobody nobody;
    account = walked(tree.root());
  }
  for (const char* rel : {"locked", "names-only", "search-only"})
    fs::permissions(tree.path(rel), fs::perms::owner_all);
  EXPECT_EQ(account.ending(), "whole");
  EXPECT_EQ(pathsBelow(account, tree.root()),
            (std::vector<std::string>{"a.html", "z/z.html"}));
#endif
}

// A chain far deeper than the folders the walk may hold, with a file
// after each folder, so that folders let go are opened again on the way
// back: the same templates under any limit that leaves room for a file,
// no descriptor kept after the walk, and, with none to spare, the path
// that needed one named.
TEST(SerialWalk, AnyDepthWithinFewDescriptors) {
  const TempTree tree;
  tree.write("a.html", "first");
  fs::path dir = tree.root();
  for (int level = 0; level < 200; ++level) {
    dir /= "d";
    fs::create_directory(dir);
    std::ofstream(dir / "z.html") << "level " << level;
  }
  const WalkAccount unlimited = walked(tree.root());
  ASSERT_EQ(unlimited.files.size(), 201u);
  EXPECT_EQ(unlimited.files.back().content, "level 0");
#ifdef __wasi__
  GTEST_SKIP() << "WASI has no descriptor limit to lower: its budget is fixed";
#else
  const size_t freeBefore = platform::freeDescriptors();
  for (size_t free : {3, 4, 6, 9, 40}) {
    const FewDescriptors few(free);
    const WalkAccount account = walked(tree.root());
    EXPECT_EQ(account.ending(), "whole") << free << " free";
    EXPECT_TRUE(account.files == unlimited.files) << free << " free";
  }
  EXPECT_EQ(platform::freeDescriptors(), freeBefore);
  const auto outOfDescriptors = [](const WalkAccount& account) {
    return account.failure.kind == ScanFailure::Kind::CannotRead &&
           platform::isOutOfDescriptors(account.failure.error);
  };
  WalkAccount none, one;
  {
    const FewDescriptors few(0);
    none = walked(tree.root());
  }
  {
    const FewDescriptors few(1);
    one = walked(tree.root());
  }
  EXPECT_TRUE(outOfDescriptors(none) && none.failure.path == tree.root())
      << none.ending();
  const std::string first = tree.path("a.html").string();
  EXPECT_TRUE(outOfDescriptors(one) && one.failure.path == first)
      << one.ending();
#endif
}
#endif

}  // namespace
}  // namespace zuvex
