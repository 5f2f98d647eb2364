// A folder's listing as the walk keeps it: the folders and templates in
// it, in byte order of their names; and a listing asked for ahead of the
// walk, for a reader to make.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "platform/platform.h"
#include "threads/cached-allocator.h"

namespace zuvex {

// A folder's entries. Listed on one thread and let go on another, so
// their room comes from the thread's own cache.
using FolderEntries =
    std::vector<platform::DirEntry, CachedAllocator<platform::DirEntry>>;

// Lists `folder` into `entries` (empty), keeping the entries the walk
// visits, folders and templates, in byte order of their names, whatever
// order the file system lists them in. Returns listFolder's error; what
// was read before one is kept all the same.
platform::SystemError listSorted(const platform::Folder& folder,
                                 FolderEntries& entries);

// Folders listed ahead of the walk in each folder it is in: enough that
// the readers always find one, few enough that little is held.
constexpr size_t kListAhead = 8;
// Of each folder listed ahead, the first subfolders listed too.
constexpr size_t kListDeeper = 4;

struct Listing;
// Listings asked for, by their entry's index in the folder they are in.
using ListingsAhead =
    std::vector<std::pair<size_t, std::shared_ptr<Listing>>,
                CachedAllocator<std::pair<size_t, std::shared_ptr<Listing>>>>;

// A folder listed ahead of the walk by a reader thread, or by the walk
// itself when it gets there first.
struct Listing {
  // Waiting for a reader; Taken by one; Done by it; left to the Walk.
  enum class State { Waiting, Taken, Done, Walk };
  // Whoever moves it from Waiting owns the listing: a reader to list it,
  // or the walk, which then lists it itself.
  std::atomic<State> state = State::Waiting;
  // To open it in, while a reader may still take it: it holds the parent
  // open, so it is let go as soon as no reader will.
  FolderRef parent;
  std::string name;
  FolderRef folder;  // when Done: null if it could not be opened
  FolderEntries entries;
  // When Done: listings asked for of its first subfolders, in their order.
  ListingsAhead deeper;
};

// Leaves to the walk what no reader has taken yet of `ahead`, so that none
// of them holds the folder they are in open.
void leaveToWalk(ListingsAhead& ahead);

}  // namespace zuvex
