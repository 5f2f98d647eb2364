#include "scan.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "output.h"
#include "platform.h"
#include "serial-walk.h"
#include "tree_fixtures.h"
#include "walk.h"

namespace zuvex {
namespace {

namespace fs = std::filesystem;

// On one thread (`threads` 1), a scan walks serially, with nothing of the
// parallel walk: the reference the other counts are held to.
std::string scanned(const std::string& root, unsigned threads) {
  Catalogue catalogue;
  ScanFailure failure;
  EXPECT_TRUE(scanFolder(root, catalogue, failure, threads)) << failure.path;
  return renderCatalogue(catalogue);
}

TEST(ScanFolder, ThreadsGiveTheSerialCatalogue) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const RandomTree tree(seed);
    const std::string serial = scanned(tree.root(), 1);
    EXPECT_NE(serial, "{}\n");
    for (unsigned threads : {2u, 3u, 8u})
      EXPECT_EQ(scanned(tree.root(), threads), serial)
          << "seed " << seed << ", " << threads << " threads";
  }
}

// Many small templates, so that the walk fills the readers' queue, lets go
// and is taken up again by other threads over and over: every file sets
// one shared key, which must end with the text of the last file in walk
// order, the walk's own position carried from thread to thread.
TEST(ScanFolder, TheWalkMovingBetweenThreadsKeepsItsOrder) {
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
#if ZUVEX_THREADS
  const bool whole = readers == 1 ? walkSerially(root, read, failure)
                                  : walkTemplates(root, readers, read, failure);
#else
  (void)readers;  // one, without threads
  const bool whole = walkSerially(root, read, failure);
#endif
  EXPECT_TRUE(whole) << failure.path;
  std::vector<std::string> paths;
  for (auto& [number, path] : byNumber) paths.push_back(path);
  return paths;
}

// The root's folders and the runs of files between them are walked at
// once, each numbering its own templates, and so are those of a folder
// that is all the root holds: a key set in every part keeps the text of
// the last in walk order, wherever the parts' files end up being read.
TEST(ScanFolder, PartsWalkedAtOnceKeepTheWalkOrder) {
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
TEST(ScanFolder, ManySmallFoldersGiveTheSerialCatalogue) {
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
TEST(ScanFolder, ReadersStayWithinFewDescriptors) {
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

#ifdef __linux__
// Address space this process uses now.
size_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `child` in a forked process with `extra` bytes of address space
// beyond what is in use; its exit status, or -1 for a signal.
template <class Child>
int underAddressLimit(size_t extra, Child child) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlim_t limit = addressSpaceInUse() + extra;
    const struct rlimit cap = {limit, limit};
    _exit(setrlimit(RLIMIT_AS, &cap) == 0 ? child() : 5);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Memory that runs out on any of eight readers, in their own bookkeeping
// as much as in a catalogue, must fail the run as it does on the walk's
// thread, and so on the one thread of a serial walk: never a signal, never
// a catalogue with something missing. The places where a reader's own
// growth meets the limit are narrow, hence the fine steps.
TEST(ScanFolder, MemoryRunningOutOnReadersFailsTheRun) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more than any limit";
  const int enforced = underAddressLimit(4 << 20, [] {
    return mmap(nullptr, 64 << 20, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED
               ? 0
               : 1;
  });
  if (enforced != 0) GTEST_SKIP() << "address-space limits do not hold here";
  const fs::path root =
      fs::temp_directory_path() / ("zuvex-memory-" + std::to_string(getpid()));
  for (int d = 0; d < 4; ++d) {
    fs::create_directories(root / std::to_string(d));
    for (int f = 0; f < 5; ++f) {
      std::ofstream out(root / std::to_string(d) /
                        (std::to_string(f) + ".html"));
      for (int k = 0; k < 10000; ++k)
        out << "<i data-vorantel=\"k" << d << "." << f << "." << k << "\">text "
            << k << "<\n";
    }
  }
  const std::string whole = scanned(root.string(), 1);
  // The serial walk's own growth is small: coarser steps do for it.
  for (const auto& [threads, step] :
       {std::pair{8u, 512 << 10}, std::pair{1u, 1 << 20}}) {
    bool sawWhole = false, sawFailure = false;
    for (size_t extra = 0; extra <= (112 << 20); extra += step) {
      const int code = underAddressLimit(extra, [&, threads = threads] {
        try {
          Catalogue catalogue;
          ScanFailure failure;
          if (scanFolder(root.string(), catalogue, failure, threads))
            return renderCatalogue(catalogue) == whole ? 0 : 3;
          return failure.kind == ScanFailure::Kind::OutOfMemory ||
                         failure.error == platform::outOfMemoryError()
                     ? 2
                     : 4;
        } catch (const std::bad_alloc&) {
          return 2;  // as the tool ends when memory runs out
        }
      });
      EXPECT_TRUE(code == 0 || code == 2)
          << (code == -1 ? "a signal" : "status " + std::to_string(code))
          << " with " << (extra >> 10) << " KiB more, " << threads
          << " threads";
      sawWhole = sawWhole || code == 0;
      sawFailure = sawFailure || code == 2;
    }
    EXPECT_TRUE(sawWhole && sawFailure)
        << "the sweep missed the limit, " << threads << " threads";
  }
  fs::remove_all(root);
}
#endif

#ifdef __linux__
// A run confined to some processors (taskset, a container's cpuset) starts
// as many readers as it may run at once, not one per processor of the
// machine.
TEST(Platform, ProcessorCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  EXPECT_EQ(platform::processorCount(), allowed.size());
  for (size_t want : {size_t{1}, size_t{2}}) {
    if (allowed.size() <= want) continue;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (size_t i = 0; i < want; ++i) CPU_SET(allowed[i], &fewer);
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    const unsigned seen = platform::processorCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(seen, want);
  }
}
#endif

}  // namespace
}  // namespace zuvex
