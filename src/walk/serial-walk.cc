#include "walk/serial-walk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "walk/template-names.h"
#include "walk/walk-policy.h"

namespace zuvex {
namespace {

using platform::FileBatch;
using platform::SystemError;

// Descriptors needed beside the folders to read through a FileBatch: its
// ring's own, and the files of a batch, open at once (or else a file or a
// folder on the way down). With fewer, files are read plainly, which never
// fails for want of the ring's.
constexpr size_t kBesideFoldersWithRing = 1 + FileBatch::kMaxFiles;

// Keeps what the walk visits, folders and templates, in byte order of
// their names (std::string compares bytes as unsigned).
void keepWalked(platform::DirEntries& entries) {
  std::erase_if(entries, [](const platform::DirEntry& entry) {
    return !isWalked(entry);
  });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
}

// A folder on the way down from the root: its entries and the next to
// visit.
struct Level {
  platform::Folder folder;  // let go when over the budget
  std::string name;         // in its parent, to open it again
  std::string path;         // from the root as written, for the reader
  platform::DirEntries entries;
  size_t next = 0;
};

class SerialWalk {
 public:
  SerialWalk(const std::string& root, const TemplateSink& sink)
      : root_(root),
        sink_(sink),
        free_(platform::freeDescriptors()),
        budget_(walkFolderBudget(free_)) {}

  bool run(ScanFailure& failure) {
    try {
      // An explicit stack, not recursion: trees can be thousands of
      // levels deep.
      if (begin())
        while (!stack_.empty() && !failed_) step();
    } catch (const std::bad_alloc&) {
      fail({ScanFailure::Kind::OutOfMemory, {}, 0});
    }
    if (!failed_) return true;
    failure = std::move(failure_);
    return false;
  }

 private:
  // Reads the root when it is a template, or opens and lists it. False
  // when there is nothing more to walk.
  bool begin() {
    SystemError error = 0;
    const platform::PathKind kind = platform::examinePath(root_, error);
    if (kind == platform::PathKind::Missing) {
      fail({ScanFailure::Kind::CannotRead, root_, error});
      return false;
    }
    if (kind != platform::PathKind::Directory) {
      if (isTemplatePath(root_)) readRoot();
      return false;
    }
    Level root;
    root.path = root_;
    if (!platform::openRootFolder(root_, root.folder, error)) {
      fail({ScanFailure::Kind::CannotRead, root_, error});
      return false;
    }
    // The root listed only in part would give a wrong catalogue.
    error = platform::listFolder(root.folder, root.entries);
    if (endsWalk(WalkStep::Root, error)) {
      fail({ScanFailure::Kind::CannotRead, root_, error});
      return false;
    }
    keepWalked(root.entries);
    stack_.push_back(std::move(root));
    held_ = 1;
    // No memory for it fails the run: read plainly instead, the walk
    // would take less where memory is shorter (see
    // platform::memoryBounded).
    if (free_ == SIZE_MAX || free_ >= budget_ + kBesideFoldersWithRing)
      batch_.start();
    return true;
  }

  void readRoot() {
    platform::File file;
    SystemError error = 0;
    if (!file.open(root_, error)) {
      // Not a regular file is nothing to read; an error is the root's.
      if (endsWalk(WalkStep::Root, error))
        fail({ScanFailure::Kind::CannotRead, root_, error});
      return;
    }
    hand({&file, {}, root_, {}, order_++, true});
  }

  // The next entry of the deepest folder, or that folder left when it has
  // no more.
  void step() {
    Level& top = stack_.back();
    if (top.next == top.entries.size()) {
      if (top.folder.held()) --held_;
      stack_.pop_back();
      return;
    }
    if (!hold(stack_.size() - 1)) {
      top.next = top.entries.size();  // gone meanwhile: nothing more here
      return;
    }
    if (top.entries[top.next].isDirectory)
      enter(top.entries[top.next++].name);
    else
      readFiles(top);
  }

  // Opens and lists the folder `name` of the deepest one and goes down
  // into it. One that cannot be opened is passed over; one that cannot be
  // listed to its end keeps what was read.
  void enter(std::string name) {
    makeRoom();
    Level level;
    level.path = joinPath(stack_.back().path, name);
    level.name = std::move(name);
    SystemError error = 0;
    if (!platform::openFolderIn(stack_.back().folder, level.name, level.folder,
                                error)) {
      if (endsWalk(WalkStep::Folder, error)) failOn(level.path, error);
      return;
    }
    error = platform::listFolder(level.folder, level.entries);
    if (endsWalk(WalkStep::Listing, error)) {
      failOn(level.path, error);
      return;
    }
    keepWalked(level.entries);
    stack_.push_back(std::move(level));
    ++held_;
  }

  // Lets go of the held folder nearest the root but the deepest, when one
  // more would pass the budget. Those near the deepest are used next.
  void makeRoom() {
    if (held_ < budget_) return;
    for (size_t i = 0; i + 1 < stack_.size(); ++i) {
      if (stack_[i].folder.held()) {
        stack_[i].folder.release();
        --held_;
        return;
      }
    }
  }

  // Makes sure the folder of level `index` is open, opening it again from
  // its nearest held ancestor (or from the root's path) when it was let
  // go: by name, one level at a time, never by a long path.
  bool hold(size_t index) {
    if (stack_[index].folder.held()) return true;
    makeRoom();
    size_t from = index;
    while (from > 0 && !stack_[from - 1].folder.held()) --from;
    platform::Folder folder;
    SystemError error = 0;
    bool opened =
        from == 0 ? platform::openRootFolder(root_, folder, error)
                  : platform::openFolderIn(stack_[from - 1].folder,
                                           stack_[from].name, folder, error);
    while (opened && from < index) {
      platform::Folder next;
      opened = platform::openFolderIn(folder, stack_[++from].name, next, error);
      folder = std::move(next);
    }
    if (!opened) {
      if (endsWalk(WalkStep::Folder, error)) failOn(stack_[index].path, error);
      return false;
    }
    stack_[index].folder = std::move(folder);
    ++held_;
    return true;
  }

  // Reads the templates of `level` from its next entry up to the next
  // folder, those listed as regular files a batch at a time through the
  // FileBatch where there is one.
  void readFiles(Level& level) {
    const size_t from = level.next;
    size_t to = from + 1;
    if (batch_.ready()) {
      while (to < level.entries.size() && to - from < FileBatch::kMaxFiles &&
             !level.entries[to].isDirectory)
        ++to;
    }
    level.next = to;
    FileBatch::Request requests[FileBatch::kMaxFiles];
    FileBatch::Result results[FileBatch::kMaxFiles];
    size_t asked[FileBatch::kMaxFiles];  // each file's request, or none
    size_t n = 0;
    for (size_t i = from; i < to; ++i) {
      asked[i - from] = FileBatch::kMaxFiles;
      if (level.entries[i].isFile) {
        asked[i - from] = n;
        requests[n++] = {&level.folder, level.entries[i].name.c_str()};
      }
    }
    if (n > 0) batch_.read(requests, n, results);
    for (size_t i = from; i < to && !failed_; ++i) {
      const size_t request = asked[i - from];
      readFile(level, level.entries[i].name,
               request < n ? results[request] : FileBatch::Result{});
    }
  }

  // Reads the template `name` of `level`: `head` is what the FileBatch
  // read of it, if anything. One read whole needs no more; one whose head
  // was read goes on where the batch left it, where it can; any other is
  // opened here, going on after its head if there is one.
  void readFile(const Level& level, const std::string& name,
                const FileBatch::Result& head) {
    using Kind = FileBatch::Result::Kind;
    const uint64_t order = order_++;
    if (head.kind == Kind::Whole) {
      hand({nullptr, head.head, level.path, name, order, false});
      return;
    }
    platform::File file;
    if (batch_.goOn(head, file)) {
      hand({&file, head.head, level.path, name, order, false});
      return;
    }
    SystemError error = 0;
    if (!file.openIn(level.folder, name, error)) {
      // Not a regular file, or unreadable: passed over (see endsWalk).
      if (endsWalk(WalkStep::File, error))
        failOn(joinPath(level.path, name), error);
      return;
    }
    // Kept only when the file still holds it, and reading goes on after.
    std::string_view start;
    if (head.kind == Kind::Head && file.size() >= head.head.size() &&
        file.seek(head.head.size(), error))
      start = head.head;
    hand({&file, start, level.path, name, order, false});
  }

  void hand(const TemplateFile& file) {
    ScanFailure failure;
    if (!sink_(0, file, failure)) fail(std::move(failure));
  }

  void failOn(const std::string& path, SystemError error) {
    fail({ScanFailure::Kind::CannotRead, path, error});
  }

  void fail(ScanFailure failure) {
    if (failed_) return;
    failure_ = std::move(failure);
    failed_ = true;
  }

  const std::string& root_;
  const TemplateSink& sink_;
  const size_t free_;    // descriptors free at the start
  const size_t budget_;  // folders held at most
  size_t held_ = 0;      // folders of stack_ held now
  std::vector<Level> stack_;
  uint64_t order_ = 0;  // of the next template
  FileBatch batch_;
  ScanFailure failure_;
  bool failed_ = false;
};

}  // namespace

size_t serialWalkDescriptors(size_t free) {
  if (free == SIZE_MAX) return SIZE_MAX;
  return walkFolderBudget(free) + kBesideFoldersWithRing;
}

bool walkSerially(const std::string& root, const TemplateSink& sink,
                  ScanFailure& failure) {
  return SerialWalk(root, sink).run(failure);
}

}  // namespace zuvex
