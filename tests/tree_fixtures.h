// Trees to walk in tests, and the conditions to walk them under: few
// descriptors, no privilege to read what is locked.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32) && !defined(__wasi__)
#include <sys/resource.h>
#endif

#include "test_filesystem.h"

namespace zuvex {

// A temporary folder to fill by hand, removed with all in it.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string root() const { return root_.string(); }
  fs::path path(const std::string& rel) const { return root_ / rel; }
  // Writes `content` to `rel`, making the folders on the way.
  void write(const std::string& rel, const std::string& content) const;

 private:
  fs::path root_;
};

// A seeded random tree: folders nested a few levels and one long chain,
// templates and other files, and a small pool of keys set again and again
// across files, so the text of a key depends on which file comes last.
// Some keys end in bytes that are written as the same name, so which of
// them is written depends on the order of settings too.
// Hostile, it also holds (where the system has them) links to files and
// folders, dangling and looping links, FIFOs, and folders and files that
// cannot be read, listed or searched but by a privileged user.
class RandomTree {
 public:
  explicit RandomTree(unsigned seed, bool hostile = false);
  ~RandomTree();
  RandomTree(const RandomTree&) = delete;
  RandomTree& operator=(const RandomTree&) = delete;

  std::string root() const { return root_.string(); }

 private:
  void fill(const fs::path& dir, int depth);
  void addHostile(const fs::path& dir);
  void page(const fs::path& file);
  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random_);
  }

  std::mt19937 random_;
  fs::path root_;
  bool hostile_;
  std::vector<fs::path> locked_;  // to unlock for removal
  int counter_ = 0;
};

// The catalogue a scan of `root` on `threads` gives, as written out. On
// one thread a scan walks serially, with nothing of the parallel walk: the
// reference the other counts are held to.
std::string scanned(const std::string& root, unsigned threads);

// Whether the sanitizers run: their runtimes reserve more address space
// than any limit, and need descriptors of their own (a pipe to check
// memory with, for one).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

#if !defined(_WIN32) && !defined(__wasi__)
// Drops the effective user and group to nobody while it lives, when the
// process runs as root, so that permission bits are checked. Nothing
// changes for any other user, who is checked already.
class AsNobody {
 public:
  AsNobody();
  ~AsNobody();
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

 private:
  bool dropped_ = false;
};

// Leaves the process `free` descriptors beyond those it has open while it
// lives, by the soft limit: the hard one could not be raised again. A walk
// that registers files with io_uring past the limit has liburing raise it,
// so it is set anew for each walk.
class FewDescriptors {
 public:
  explicit FewDescriptors(size_t free);
  ~FewDescriptors();
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;

 private:
  struct rlimit saved_;
};
#endif

}  // namespace zuvex
