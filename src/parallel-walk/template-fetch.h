// The reading of one template the walk found: opened in its folder (a
// batch of them at once where the system can), and handed to the template
// sink with what was read of it already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/folder-path.h"
#include "parallel-walk/walk-failure.h"
#include "platform/platform.h"
#include "walk/template-sink.h"

namespace zuvex {

// A template the walk found, for a reader to open and read.
struct FileJob {
  FolderRef folder;  // null for the root, opened by its path
  PathRef dir;       // its folder's path; for the root, its own
  std::string name;  // empty for the root
  uint64_t order;
  bool listedRegular;  // a regular file, as its folder's listing said
};

// Files handed to a reader at a time.
constexpr size_t kBatch = 16;

// Where a reader gives back the files of its batch too large for a head
// that it has not begun, while other readers have nothing to read: a
// batch of large files would otherwise be read on one thread while the
// others wait, a long tail where files are a megabyte each.
class FileSharing {
 public:
  virtual bool wanted() const = 0;
  virtual void giveBack(FileJob* jobs, size_t count) = 0;
  // Counts large files a reader holds and has not begun (`more`), or
  // those it began or gave back (`fewer`): while there are some, readers
  // with nothing to do wait for them rather than stop.
  virtual void holdLarge(size_t more) = 0;
  virtual void letGoLarge(size_t fewer) = 0;

 protected:
  ~FileSharing() = default;
};

class TemplateFetch {
 public:
  TemplateFetch(const std::string& root, const TemplateSink& sink,
                WalkFailure& failure)
      : root_(root), sink_(sink), failure_(failure) {}

  // Reads `job` on the walk's own thread, as reader 0, when it has no
  // readers beside it: nobody else holds descriptors that could come back.
  void readHere(FileJob& job, bool isRoot) {
    readFile(job, isRoot, 0, nullptr, {}, 0);
  }

  // Reads `count` jobs on a reader: those listed as regular files through
  // `batch`, all at once, when it can; the rest, and what it leaves, one by
  // one. Nothing may throw here: memory that runs out fails the run as it
  // would in the walk. Each job is emptied, its folder let go, once read.
  // Large ones not begun may go back through `sharing`; the count read.
  size_t readBatch(FileJob* jobs, size_t count, unsigned reader,
                   platform::FileBatch& batch, FileSharing& sharing);

 private:
  // Reads `job`: `head` is what `batch` read of it, if anything. A file it
  // read whole needs no more; one whose head it read goes on where the
  // batch left it, where it can; any other is opened here, going on after
  // the head if there is one. Opening tries `attempts` times more while
  // descriptors run out.
  void readFile(FileJob& job, bool isRoot, unsigned reader,
                platform::FileBatch* batch,
                const platform::FileBatch::Result& head, int attempts);

  const std::string& root_;
  const TemplateSink& sink_;
  WalkFailure& failure_;
};

}  // namespace zuvex
