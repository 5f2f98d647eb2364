// The parallel walk through whole scans: parts walked at once, the walk
// moving between threads and listings ahead, each held to a scan on one
// thread, which walks serially. Random trees under every reader count
// and descriptor limit are in walk_against_serial_test.cc.
#include "parallel-walk/parallel-walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tree_fixtures.h"
#include "walk/serial-walk.h"

namespace zuvex {
namespace {

// Many small templates, so that the walk fills the readers' queue, lets go
// and is taken up again by other threads over and over: every file sets
// one shared key, which must end with the text of the last file in walk
// order, the walk's own position carried from thread to thread.
TEST(ParallelWalk, TheWalkMovingBetweenThreadsKeepsItsOrder) {
  const TempTree tree;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 5; ++b) {
      const std::string dir = "b" + std::to_string(b);
      for (int f = 0; f < 100; ++f) {
        // Names of mixed length, so byte order is not number order.
        const std::string name = "t" + std::to_string(f * 7 % 100) + ".html";
        const std::string id = dir + "/" + name;
        tree.write("a" + std::to_string(a) + "/" + id,
                   "<p data-vorantel=\"shared own" + std::to_string(a) +
                       std::to_string(b) + std::to_string(f) + "\">" +
                       std::to_string(a) + "/" + id + "</p>\n");
      }
    }
  const std::string root = tree.root();
  // Walk order: a5/b4 last, and in it the name greatest in byte order.
  const std::string last = "5/b4/t99.html";
  const std::string serial = scanned(root, 1);
  EXPECT_NE(serial.find("\"shared\": \"" + last + "\""), std::string::npos);
  for (unsigned threads : {2u, 3u, 8u})
    for (int run = 0; run < 3; ++run)
      EXPECT_EQ(scanned(root, threads), serial)
          << threads << " threads, run " << run;
}

// The templates `walkTemplates` hands out on `readers`, or walkSerially on
// one, in the order of their numbers; a number given twice shows as an
// empty path.
std::vector<std::string> numbered(const std::string& root, unsigned readers) {
  std::mutex mutex;
  std::map<uint64_t, std::string> byNumber;
  const TemplateSink sink = [&](unsigned, const TemplateFile& file,
                                ScanFailure&) {
    const std::lock_guard lock(mutex);
    const bool fresh = byNumber.emplace(file.order, file.path()).second;
    if (!fresh) byNumber[file.order].clear();
    if (file.file != nullptr) file.file->close();
    return true;
  };
  ScanFailure failure;
  const bool whole = readers == 1 ? walkSerially(root, sink, failure)
                                  : walkTemplates(root, readers, sink, failure);
  EXPECT_TRUE(whole) << failure.path;
  std::vector<std::string> paths;
  for (auto& [number, path] : byNumber) paths.push_back(path);
  return paths;
}

// The root's folders and the runs of files between them are walked at
// once, each numbering its own templates, and so are those of a folder
// that is all the root holds: a key set in every part keeps the text of
// the last in walk order, wherever the parts' files end up being read.
TEST(ParallelWalk, PartsWalkedAtOnceKeepTheWalkOrder) {
  // Files before, between and after folders, some folders empty of
  // templates, and a last part that is a folder.
  const std::vector<std::string> files = {
      "a.html",      "b/x.html",     "b/y/z.html", "c.html", "d.html",
      "e/notes.txt", "f/g/h/i.html", "f/j.html",   "k.vue",  "m/n.html"};
  // The tree at the root, and alone in one folder or two.
  for (const std::string below : {"", "only/", "only/inner/"}) {
    const TempTree tree;
    const std::string root = tree.root();
    for (const std::string& file : files)
      tree.write(below + file, "<p data-vorantel=\"shared own." + file + "\">" +
                                   file + "</p>\n");
    const std::vector<std::string> inOrder = numbered(root, 1);
    EXPECT_EQ(inOrder.size(), 9u);
    EXPECT_EQ(numbered(root, 8), inOrder) << "in '" << below << "'";
    const std::string serial = scanned(root, 1);
    EXPECT_NE(serial.find("\"shared\": \"m/n.html\""), std::string::npos);
    for (unsigned threads : {3u, 8u})
      for (int run = 0; run < 5; ++run)
        EXPECT_EQ(scanned(root, threads), serial)
            << "in '" << below << "', " << threads << " threads, run " << run;
    fs::remove(tree.path(below + "m/n.html"));  // the last part: files now
    const std::string without = scanned(root, 1);
    EXPECT_NE(without.find("\"shared\": \"k.vue\""), std::string::npos);
    EXPECT_EQ(scanned(root, 8), without) << "in '" << below << "'";
  }
}

// A tree of many small folders, as projects have: readers list folders
// ahead while the walk and the files move between threads; any that stops
// early or passes a folder over gives a smaller catalogue.
TEST(ParallelWalk, ManySmallFoldersGiveTheSerialCatalogue) {
  const TempTree tree;
  int files = 0;
  const std::function<void(const std::string&, int)> fill =
      [&](const std::string& dir, int depth) {
        for (int f = 0; f < 1 + files % 3; ++f) {
          tree.write(dir + "p" + std::to_string(f) + ".vue",
                     "<b data-vorantel=\"k" + std::to_string(files) +
                         " shared\">" + std::to_string(files) + "</b>");
          ++files;
        }
        if (depth < 5)
          for (int d = 0; d < 4; ++d)
            fill(dir + "d" + std::to_string(d) + "/", depth + 1);
      };
  fill("", 0);  // 1,365 folders
  const std::string serial = scanned(tree.root(), 1);
  for (int run = 0; run < 30; ++run)
    for (unsigned threads : {2u, 3u})
      ASSERT_EQ(scanned(tree.root(), threads), serial)
          << threads << " threads, run " << run;
}

// Files larger than a batch's heads, many to a folder, so that readers
// give back the ones they have not begun to readers that wait: each sets
// a shared key, which must end with the last file's text however the files
// went from reader to reader.
TEST(ParallelWalk, LargeFilesGivenBackKeepTheWalkOrder) {
  const TempTree tree;
  const std::string padding(70 << 10, ' ');
  for (int f = 0; f < 64; ++f) {
    const std::string name = "f" + std::to_string(f * 7 % 64) + ".html";
    tree.write("d/" + name, padding + "<p data-vorantel=\"shared own" +
                                std::to_string(f) + "\">" + name + "</p>" +
                                (f % 3 == 0 ? padding : ""));
    if (f % 4 == 0) tree.write("d/s" + std::to_string(f) + ".html", "<p>s</p>");
  }
  const std::string serial = scanned(tree.root(), 1);
  EXPECT_NE(serial.find("\"shared\": \"f9.html\""), std::string::npos);
  for (unsigned threads : {2u, 4u, 8u})
    for (int run = 0; run < 3; ++run)
      EXPECT_EQ(scanned(tree.root(), threads), serial)
          << threads << " threads, run " << run;
}

}  // namespace
}  // namespace zuvex
