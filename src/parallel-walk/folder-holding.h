// A part's way down, held within the folder budget: when one more folder
// would pass it, the held folder nearest the root (but the one walked) is
// let go, and opened again by name from its nearest held ancestor when the
// walk gets back to it, so any depth is walked within any descriptor
// limit. Running out of descriptors waits for the readers' and tries
// again once, then fails the run, as whatever else ends the walk does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/part.h"
#include "parallel-walk/reader-hand-off.h"
#include "parallel-walk/walk-failure.h"
#include "platform/platform.h"
#include "walk/walk-policy.h"

namespace zuvex {

class FolderHolding {
 public:
  FolderHolding(const std::string& root, FolderBudget& budget,
                ReaderHandOff& handOff, WalkFailure& failure, bool withReaders)
      : root_(root),
        budget_(budget),
        handOff_(handOff),
        failure_(failure),
        withReaders_(withReaders) {}

  // Makes sure the frame `index` of `part` is open, opening it again when
  // it was let go. False when it cannot be.
  bool hold(Part& part, size_t index) {
    return part.stack[index].folder || holdAgain(part, index);
  }

  // Opens `name` in `parent` (at `path`) into `out`, within the budget.
  // False when it cannot be opened, or when descriptors ran out, which
  // fails the run.
  bool open(Part& part, const FolderRef& parent, const std::string& name,
            std::string_view path, FolderRef& out);

  // Runs `open(error)`, which is `step` of the walk at `path`; when
  // descriptors ran out, tries once more after the readers have given
  // theirs back. An error that still ends the walk (endsWalk) fails the
  // run with `path`.
  template <class Open>
  bool retryOutOfDescriptors(Part& part, WalkStep step, std::string_view path,
                             Open open) {
    platform::SystemError error = 0;
    if (open(error)) return true;
    if (platform::isOutOfDescriptors(error) && drain(part) && open(error))
      return true;
    if (endsWalk(step, error))
      failure_.fail({ScanFailure::Kind::CannotRead, std::string(path), error});
    return false;
  }

 private:
  bool holdAgain(Part& part, size_t index);
  bool openDown(const Stack& stack, size_t index, platform::Folder& folder,
                platform::SystemError& error);
  void makeRoom(Stack& stack);
  void waitForRoom(Part& part);
  bool drain(Part& part);

  const std::string& root_;
  FolderBudget& budget_;
  ReaderHandOff& handOff_;
  WalkFailure& failure_;
  const bool withReaders_;
};

}  // namespace zuvex
