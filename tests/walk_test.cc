// The parallel walk through whole scans: parts walked at once, the walk
// moving between threads, listings ahead and few descriptors, each held
// to a scan on one thread, which walks serially.
#include "walk.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serial-walk.h"
#include "tree_fixtures.h"

namespace zuvex {
namespace {

namespace fs = std::filesystem;

// Many small templates, so that the walk fills the readers' queue, lets go
// and is taken up again by other threads over and over: every file sets
// one shared key, which must end with the text of the last file in walk
// order, the walk's own position carried from thread to thread.
TEST(ParallelWalk, TheWalkMovingBetweenThreadsKeepsItsOrder) {
  const fs::path root =
      fs::temp_directory_path() / ("zuvex-moving-" + std::to_string(getpid()));
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 5; ++b) {
      const fs::path dir =
          root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        // Names of mixed length, so byte order is not number order.
        const std::string name = "t" + std::to_string(f * 7 % 100) + ".html";
        const std::string id = dir.filename().string() + "/" + name;
        std::ofstream(dir / name) << "<p data-vorantel=\"shared own" << a << b
                                  << f << "\">" << a << "/" << id << "</p>\n";
      }
    }
  // Walk order: a5/b4 last, and in it the name greatest in byte order.
  const std::string last = "5/b4/t99.html";
  const std::string serial = scanned(root.string(), 1);
  EXPECT_NE(serial.find("\"shared\": \"" + last + "\""), std::string::npos);
  for (unsigned threads : {2u, 3u, 8u})
    for (int run = 0; run < 3; ++run)
      EXPECT_EQ(scanned(root.string(), threads), serial)
          << threads << " threads, run " << run;
  fs::remove_all(root);
}

// The templates `walkTemplates` hands out on `readers`, or walkSerially on
// one, in the order of their numbers; a number given twice shows as an
// empty path.
std::vector<std::string> numbered(const std::string& root, unsigned readers) {
  std::mutex mutex;
  std::map<uint64_t, std::string> byNumber;
  const TemplateReader read = [&](unsigned, const TemplateFile& file,
                                  ScanFailure&) {
    const std::lock_guard lock(mutex);
    const bool fresh = byNumber.emplace(file.order, file.path()).second;
    if (!fresh) byNumber[file.order].clear();
    if (file.file != nullptr) file.file->close();
    return true;
  };
  ScanFailure failure;
  const bool whole = readers == 1 ? walkSerially(root, read, failure)
                                  : walkTemplates(root, readers, read, failure);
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
  const fs::path root =
      fs::temp_directory_path() / ("zuvex-parts-" + std::to_string(getpid()));
  // Files before, between and after folders, some folders empty of
  // templates, and a last part that is a folder.
  const std::vector<std::string> files = {
      "a.html",      "b/x.html",     "b/y/z.html", "c.html", "d.html",
      "e/notes.txt", "f/g/h/i.html", "f/j.html",   "k.vue",  "m/n.html"};
  // The tree at the root, and alone in one folder or two.
  for (const std::string below : {"", "only/", "only/inner/"}) {
    for (const std::string& file : files) {
      const fs::path path = root / (below + file);
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "<p data-vorantel=\"shared own." << file << "\">"
                          << file << "</p>\n";
    }
    const std::vector<std::string> inOrder = numbered(root.string(), 1);
    EXPECT_EQ(inOrder.size(), 9u);
    EXPECT_EQ(numbered(root.string(), 8), inOrder) << "in '" << below << "'";
    const std::string serial = scanned(root.string(), 1);
    EXPECT_NE(serial.find("\"shared\": \"m/n.html\""), std::string::npos);
    for (unsigned threads : {3u, 8u})
      for (int run = 0; run < 5; ++run)
        EXPECT_EQ(scanned(root.string(), threads), serial)
            << "in '" << below << "', " << threads << " threads, run " << run;
    fs::remove(root / below / "m/n.html");  // the last part: files now
    const std::string without = scanned(root.string(), 1);
    EXPECT_NE(without.find("\"shared\": \"k.vue\""), std::string::npos);
    EXPECT_EQ(scanned(root.string(), 8), without) << "in '" << below << "'";
    fs::remove_all(root);
  }
}

// A tree of many small folders, as projects have: readers list folders
// ahead while the walk and the files move between threads; any that stops
// early or passes a folder over gives a smaller catalogue.
TEST(ParallelWalk, ManySmallFoldersGiveTheSerialCatalogue) {
  const fs::path root =
      fs::temp_directory_path() / ("zuvex-folders-" + std::to_string(getpid()));
  int files = 0;
  const std::function<void(const fs::path&, int)> fill =
      [&](const fs::path& dir, int depth) {
        fs::create_directories(dir);
        for (int f = 0; f < 1 + files % 3; ++f) {
          std::ofstream(dir / ("p" + std::to_string(f) + ".vue"))
              << "<b data-vorantel=\"k" << files << " shared\">" << files
              << "</b>";
          ++files;
        }
        if (depth < 5)
          for (int d = 0; d < 4; ++d)
            fill(dir / ("d" + std::to_string(d)), depth + 1);
      };
  fill(root, 0);  // 1,365 folders
  const std::string serial = scanned(root.string(), 1);
  for (int run = 0; run < 30; ++run)
    for (unsigned threads : {2u, 3u})
      ASSERT_EQ(scanned(root.string(), threads), serial)
          << threads << " threads, run " << run;
  fs::remove_all(root);
}

#ifndef _WIN32
// Readers list folders and open files while the walk holds its own: under
// a small descriptor limit, running out would pass folders or files over
// unnoticed.
TEST(ParallelWalk, ReadersStayWithinFewDescriptors) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (unsigned seed : {3u, 7u, 11u}) {
    const RandomTree tree(seed);
    const std::string serial = scanned(tree.root(), 1);
    // 200: enough that parts of the walk are walked at once.
    for (rlim_t limit : {7, 8, 12, 200}) {
      struct rlimit low = saved;
      low.rlim_cur = std::min<rlim_t>(limit, saved.rlim_cur);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      const std::string parallel = scanned(tree.root(), 8);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      EXPECT_EQ(parallel, serial) << "seed " << seed << ", limit " << limit;
    }
  }
}
#endif

}  // namespace
}  // namespace zuvex
