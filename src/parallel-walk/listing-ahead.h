// Folders listed ahead of the walk: the walk asks for the next few folders
// of the one it is in, readers open and list them (and the first folders
// in each) meanwhile, and the walk takes what they listed when it gets
// there, or lists a folder itself when no reader has.
#pragma once

#include <algorithm>
#include <memory>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/listing.h"
#include "parallel-walk/part.h"
#include "parallel-walk/reader-hand-off.h"
#include "parallel-walk/walk-failure.h"

namespace zuvex {

class ListingAhead {
 public:
  ListingAhead(FolderBudget& budget, ReaderHandOff& handOff,
               WalkFailure& failure, bool withReaders)
      : budget_(budget),
        handOff_(handOff),
        failure_(failure),
        withReaders_(withReaders) {}

  // -- On the walk.

  // Asks the readers to list the next few folders of `top`. Asked for when
  // half of them are taken, so that the readers' queue is locked once for
  // several.
  void ask(Frame& top) {
    if (!withReaders_ || !top.folder) return;
    top.askedTo = std::max(top.askedTo, top.next + 1);
    if (top.ahead.size() <= kListAhead / 2) askMore(top);
  }

  // True when a reader listed `listing`; false when the walk is to list it
  // itself, which nobody else then does.
  bool take(Part& part, Listing& listing);

  // -- On a reader.

  // Lists `listing`, unless the walk took it first or too many folders are
  // open; then the walk lists it when it gets there.
  void list(const std::shared_ptr<Listing>& listing);

 private:
  void askMore(Frame& top);
  bool listAhead(Listing& listing);
  void askDeeper(Listing& listing);

  FolderBudget& budget_;
  ReaderHandOff& handOff_;
  WalkFailure& failure_;
  const bool withReaders_;
};

}  // namespace zuvex
