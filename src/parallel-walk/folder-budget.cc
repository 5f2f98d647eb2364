#include "parallel-walk/folder-budget.h"

#include <utility>

#include "threads/cached-allocator.h"

namespace zuvex {
namespace {

// A shared folder and its count, in one allocation.
struct CountedFolder {
  platform::Folder folder;
  FolderBudget* budget;
  CountedFolder(platform::Folder&& f, FolderBudget* b)
      : folder(std::move(f)), budget(b) {}
  CountedFolder(const CountedFolder&) = delete;
  CountedFolder& operator=(const CountedFolder&) = delete;
  ~CountedFolder() {
    folder.release();  // closed before it stops counting
    budget->giveBack();
  }
};

}  // namespace

FolderRef FolderBudget::share(platform::Folder&& folder) {
  std::shared_ptr<CountedFolder> held;
  try {
    held = makeCachedShared<CountedFolder>(std::move(folder), this);
  } catch (...) {
    giveBack();
    throw;
  }
  return FolderRef(held, &held->folder);
}

}  // namespace zuvex
