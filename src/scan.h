// The folder walk and the choice of template files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "catalogue.h"
#include "platform.h"

namespace zuvex {

// True when the extension of `path` (from its last ".", with "/" and "\" as
// separators, lower-cased) is a template extension.
bool isTemplatePath(std::string_view path);

// One entry of the walk, as the visitor sees it.
struct WalkEntry {
  const std::string& path;  // as built from the root, for messages
  bool isRoot;
  bool isDirectory;  // a real directory, never a link
  // Why the entry could not be examined or (for a directory, in a second
  // call) listed; 0 when it could.
  platform::SystemError error;
  // Where to open the entry: its name in its folder, which is held for the
  // call. Null for the root, which is opened by its path.
  const platform::Folder* folder;
  std::string_view name;
};

// Opens the file `entry` names, in its folder (the root by its path), with
// platform::File's rules: true for a regular file.
bool openEntryFile(const WalkEntry& entry, platform::File& file,
                   platform::SystemError& error);

// Called for every entry of the walk, the root included. Returns false to
// end the walk there.
using WalkVisitor = std::function<bool(const WalkEntry& entry)>;

// Walks the tree at `root` (as written, a final link not followed unless the
// path ends in a separator): names in byte order, depth first, links never
// entered. Folders are opened from their parents; at most
// walkFolderBudget() of them are held at a time, and one let go is opened
// again from its nearest held ancestor, so any depth is walked within any
// descriptor limit.
void walkTree(const std::string& root, const WalkVisitor& visit);

// How many folders the walk holds open at most.
size_t walkFolderBudget();

// Why a scan could not give a whole catalogue: the path that could not be
// read and the system's error for it, or memory that ran out elsewhere.
struct ScanFailure {
  enum class Kind { None, CannotRead, OutOfMemory };
  Kind kind = Kind::None;
  std::string path;
  platform::SystemError error = 0;
};

// Walks the tree at `root` (as written) and merges every template's keys
// into `catalogue`, as if each file were read in walk order: a key's text
// comes from its last setting in that order. `threads` is how many threads
// read and scan files (0: one per hardware thread, up to a cap; 1: all on
// the calling thread). Returns false, with `failure` set, when the root
// cannot be read or memory runs out: the catalogue would then be wrong, not
// just short of what cannot be read below the root, which is passed over.
bool scanFolder(const std::string& root, Catalogue& catalogue,
                ScanFailure& failure, unsigned threads = 0);

}  // namespace zuvex
