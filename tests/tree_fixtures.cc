/*
 * Builds throwaway folder trees on disk for the walk tests and sets the conditions they are walked
 * under. Each tree object creates its folder in the constructor and removes it in the destructor;
 * the random one also draws names, nesting and page contents from its seeded generator. The
 * privilege and descriptor guards change state of the whole process and put it back when
 * destroyed, so a walk has to run while they live. A scan helper turns such a tree into catalogue
 * text that can be compared.
 */
#include "tree_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "output/output.h"
#include "platform/platform.h"
#include "run/folder-scan.h"

namespace zuvex {

TempTree::TempTree() {
  root_ = fs::temp_directory_path() /
          ("zuvex-temp-" + std::to_string(std::random_device{}()));
  fs::create_directories(root_);
}

TempTree::~TempTree() {
  // With an error code, a removal that fails cannot throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TempTree::write(const std::string& rel, const std::string& content) const {
  const fs::path file = path(rel);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

RandomTree::RandomTree(unsigned seed, bool hostile)
    : random_(seed), hostile_(hostile) {
  // The last part of the name comes from the system's random device, not from random_, so it sets
  // runs of one seed apart without using up a draw.
  root_ =
      fs::temp_directory_path() / ("zuvex-tree-" + std::to_string(seed) + "-" +
                                   std::to_string(std::random_device{}()));
  fs::create_directories(root_);
  fill(root_, 0);
  fs::path chain = root_ / "chain";
  for (int level = 0; level < 60; ++level) {
    chain /= "c" + std::to_string(level % 3);
    fs::create_directories(chain);
    // Levels 0, 7, 14 and so on to 56 get a page, nine in all; the folders between hold only the
    // next link.
    if (level % 7 == 0) page(chain / "p.html");
  }
}

RandomTree::~RandomTree() {
  std::error_code ignored;
#ifndef __wasi__
  // A locked folder must be opened up before remove_all can list and empty it.
  for (const fs::path& path : locked_)
    fs::permissions(path, fs::perms::owner_all, ignored);
#endif
  fs::remove_all(root_, ignored);
}

void RandomTree::fill(const fs::path& dir, int depth) {
  const int files = pick(0, 12);
  for (int i = 0; i < files; ++i) {
    static const char* const kExtensions[] = {".html", ".vue", ".HTM",
                                              ".txt",  ".njk", ".md"};
    // A name drawn twice is written over, so a folder may hold fewer files than were drawn.
    page(dir / ("f" + std::to_string(pick(0, 30)) + kExtensions[pick(0, 5)]));
  }
  if (hostile_) addHostile(dir);
  const int folders = depth < 3 ? pick(0, 5) : 0;
  for (int i = 0; i < folders; ++i) {
    // A folder drawn twice is filled again, on top of what it has.
    const fs::path sub = dir / ("d" + std::to_string(pick(0, 9)));
    fs::create_directories(sub);
    fill(sub, depth + 1);
  }
}

// Named from "e" on, so that they sort among the folders and files.
void RandomTree::addHostile(const fs::path& dir) {
#if !defined(_WIN32) && !defined(__wasi__)  // no FIFOs or permissions there
  std::error_code exists;  // a name picked twice keeps what it was
  for (int i = 0, count = pick(0, 4); i < count; ++i) {
    const std::string n = std::to_string(pick(0, 40));
    const auto locked = [&](const std::string& name, fs::perms perms) {
      const fs::path sub = dir / name;
      if (!fs::create_directory(sub, exists)) return;
      // The page goes in first, since the permissions set next may forbid creating it.
      page(sub / "p.html");
      fs::permissions(sub, perms);
      locked_.push_back(sub);
    };
    switch (pick(0, 9)) {
      case 0:  // read through the link, where it leads to a file
        fs::create_symlink("f" + std::to_string(pick(0, 30)) + ".html",
                           dir / ("e" + n + ".html"), exists);
        break;
      case 1:  // a folder under a template's name: not read
        fs::create_directory_symlink(".", dir / ("e" + n + ".vue"), exists);
        break;
      case 2:  // never entered
        fs::create_directory_symlink("..", dir / ("e" + n), exists);
        break;
      case 3:
        // The link names itself, so following it never reaches a file.
        fs::create_symlink("g" + n + ".html", dir / ("g" + n + ".html"),
                           exists);
        break;
      case 4:
        mkfifo((dir / ("h" + n + ".html")).c_str(), 0644);
        break;
      case 5:
        locked("u" + n, fs::perms::none);
        break;
      case 6:  // listed, but nothing in it can be opened
        locked("v" + n, fs::perms::owner_read | fs::perms::group_read |
                            fs::perms::others_read);
        break;
      case 7:  // searched, but not listed
        locked("w" + n, fs::perms::owner_exec | fs::perms::group_exec |
                            fs::perms::others_exec);
        break;
      case 8: {
        const fs::path file = dir / ("x" + n + ".html");
        page(file);
        fs::permissions(file, fs::perms::none);
        break;
      }
      default:  // a link to a folder, under a template's name, far off
        fs::create_directory_symlink(root_, dir / ("y" + n + ".htm"), exists);
        break;
    }
  }
#else
  (void)dir;
#endif
}

void RandomTree::page(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const int elements = pick(0, 8);
  for (int e = 0; e < elements; ++e) {
    // Half of the draws add nothing to the key; the others add a byte that is invalid in UTF-8, or
    // U+FFFD itself.
    static const char* const kEnds[] = {"",     "",     "",
                                        "\xfe", "\xff", "\xef\xbf\xbd"};
    out << "<p data-vorantel=\"key" << pick(0, 40) << kEnds[pick(0, 5)];
    if (pick(0, 3) == 0) out << " key" << pick(0, 40) << "[title]";
    // The counter makes each text unique in the tree, so the catalogue shows which setting of a
    // key won.
    out << "\">text " << counter_++ << "</p>\n";
  }
}

#if !defined(_WIN32) && !defined(__wasi__)
namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

AsNobody::AsNobody() {
  if (geteuid() != 0) return;
  // The group goes first: once the user is dropped, the process may no longer change it.
  if (setegid(kNobody) != 0) return;
  if (seteuid(kNobody) != 0) {
    if (setegid(0) != 0) std::abort();
    return;
  }
  dropped_ = true;
}

AsNobody::~AsNobody() {
  if (!dropped_) return;
  // Privilege first, then the group it allows to set.
  if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
}

FewDescriptors::FewDescriptors(size_t free) {
  getrlimit(RLIMIT_NOFILE, &saved_);
  // New descriptors take the lowest numbers free: the limit goes where
  // `free` of them lie below it, whatever is open above.
  rlim_t limit = 0;
  // Counts one free number more than asked and stops on it, as the limit itself is out of bounds.
  // With 0, 1, 2 and 5 open and `free` 2, it passes 3 and 4 and stops at 6.
  for (size_t left = free + 1; limit < saved_.rlim_cur; ++limit) {
    if (fcntl(static_cast<int>(limit), F_GETFD) == -1 && errno == EBADF &&
        --left == 0)
      break;
  }
  struct rlimit low = saved_;
  low.rlim_cur = limit;
  setrlimit(RLIMIT_NOFILE, &low);
}

FewDescriptors::~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
#endif

std::string scanned(const std::string& root, unsigned threads) {
  Catalogue catalogue;
  ScanFailure failure;
  EXPECT_TRUE(scanFolder(root, catalogue, failure, threads)) << failure.path;
  return renderCatalogue(catalogue);
}

}  // namespace zuvex
