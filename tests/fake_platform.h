// A scripted system under the platform layer, for what a real tree cannot
// stage: a file gone between its listing and its open, descriptors running
// out at a chosen open, interrupted and short reads, a path past the
// system's reach. tests/fake_platform.cc stands in for the files that list
// and open (the descriptor calls of platform-descriptors.cc stay real), in
// zuvex_fake_tests alone: the tool and zuvex_tests link the real ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zuvex::fake {

using platform::SystemError;

// The tree and faults the fake platform answers from while one lives (one
// at a time; the platform calls may come from several threads). Paths are as
// the walk builds them from the root as given: "root", "root/a/b.html".
class FakeSystem {
 public:
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // A folder, with the folders on the way; listed in the order added.
  void folder(const std::string& path);
  // A regular file holding `content`, with the folders on the way.
  void file(const std::string& path, const std::string& content);

  // Opening `path` fails with `error` from its `from`th open on (counted
  // from 1): ENOENT is a file or folder listed, then gone.
  void failOpen(const std::string& path, SystemError error, int from = 1);
  // The `n`th open of all, folders and files alike (counted from 1), fails
  // with `error`.
  void failNthOpen(size_t n, SystemError error);
  // Listing the folder `path` gives its first `count` entries, then fails
  // with `error`.
  void failListing(const std::string& path, size_t count, SystemError error);
  // Every read of `path` is first interrupted (EINTR) `interrupts` times,
  // and gives at most `piece` bytes.
  void readsOf(const std::string& path, size_t piece, int interrupts = 0);
  // Reading `path` fails with `error` once `bytes` of it are read.
  void failReadAfter(const std::string& path, size_t bytes, SystemError error);
  // `path` grows by `more` once it is read to its end, after it was opened.
  void growsAtEnd(const std::string& path, const std::string& more);
  // A path longer than `limit` bytes gives ENAMETOOLONG when opened; beyond
  // reach (platform::isBeyondReach), as under WASI, or not, as on Linux.
  void pathLimit(size_t limit, bool beyondReach);
  // What platform::freeDescriptors says; unbounded unless set.
  void freeDescriptors(size_t free) { free_ = free; }

  // Opens asked for so far, and the reads interrupted.
  size_t opens() const { return opens_; }
  size_t interruptions() const { return interruptions_; }

  // -- What tests/fake_platform.cc answers the platform calls with.

  // How a file's reads go: as they were scripted for its path.
  struct Reads {
    size_t piece = SIZE_MAX;
    int interrupts = 0;  // before each read that gives bytes
    size_t failAfter = SIZE_MAX;
    SystemError error = 0;
    std::string more;  // written at its end once all before is read
    size_t end = 0;    // the content's size, where `more` goes
    int left = 0;      // interruptions before the next read
    size_t read = 0;   // bytes given so far
  };
  struct Node {
    bool isFolder = false;
    std::string content;
    std::vector<std::string> names;  // a folder's, in listing order
    size_t listed = SIZE_MAX;        // before listing fails with
    SystemError listError = 0;
    Reads reads;
  };
  const Node* find(const std::string& path) const;
  // Counts an open of `path` and gives the error it meets, or 0.
  SystemError open(const std::string& path);
  bool beyondReach(SystemError error) const;
  size_t free() const { return free_; }

  // Folders open, by a handle of the fake's own.
  int holdFolder(const std::string& path);
  const std::string& folderAt(int handle) const { return folders_.at(handle); }
  void releaseFolder(int handle) { folders_.erase(handle); }

  // Files open, by their memfd: the reads left to script, if any. A
  // descriptor closed is forgotten.
  void scriptReads(int fd, const Reads& reads) { files_[fd] = reads; }
  Reads* readsAt(int fd);
  void closed(int fd) { files_.erase(fd); }
  void interrupted() { ++interruptions_; }

 private:
  Node& add(const std::string& path, bool isFolder);
  struct Failure {
    SystemError error;
    int from;
  };
  std::map<std::string, Node> nodes_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, int> opened_;  // by path
  std::map<int, std::string> folders_;
  int nextFolder_ = 0;
  std::map<int, Reads> files_;
  size_t failAt_ = 0;
  SystemError failAtError_ = 0;
  size_t pathLimit_ = SIZE_MAX;
  bool beyondReach_ = false;
  size_t free_ = SIZE_MAX;
  size_t opens_ = 0;
  size_t interruptions_ = 0;
};

// The system now, or null, and the lock to hold while asking it.
FakeSystem* current();
std::unique_lock<std::mutex> locked();

}  // namespace zuvex::fake
