// A part of the tree and where its walk stands: a folder of the root, or a
// run of files between folders, and all below it, walked in order by one
// reader at a time. Its templates are numbered from its own base, the
// part's place among its siblings in the top bits, so that the numbers of
// all parts together keep the walk's order while several parts are walked
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/folder-path.h"
#include "parallel-walk/listing.h"
#include "parallel-walk/template-fetch.h"
#include "threads/cached-allocator.h"

namespace zuvex {

// One folder being walked: its sorted entries and the next to visit.
struct Frame {
  FolderRef folder;  // null once let go: opened again when needed
  std::string name;  // in its parent, to open it again
  PathRef path;
  FolderEntries entries;
  size_t next = 0;
  // Listings asked for ahead, of folders among the entries, in their order:
  // a few, so a vector (a deque takes memory even when empty).
  ListingsAhead ahead;
  size_t askedTo = 0;  // entries before it need no more asking
};

// A walk's frames; grown on whichever reader walks it, so from the
// thread's cache.
using Stack = std::vector<Frame, CachedAllocator<Frame>>;

struct Part {
  Stack stack;
  uint64_t order = 0;              // of its next template
  std::vector<FileJob> pending;    // found, not yet handed out
  std::vector<FolderRef> retired;  // done with, not yet handed out
  // So many files wait that whoever walks it should read.
  bool enough = false;
  // The listing it stopped at, to wait for; while parked, until it ends.
  const Listing* parkOn = nullptr;
  // Under the hand-off's lock: a reader walks it; nobody does until parkOn
  // ends.
  bool held = false;
  bool parked = false;
};

}  // namespace zuvex
