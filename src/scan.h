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
  const std::string& path;
  bool isRoot;
  bool isDirectory;  // a real directory, never a link
  // Why the entry could not be examined or (for a directory, in a second
  // call) listed; 0 when it could.
  platform::SystemError error;
};

// Called for every entry of the walk, the root included. Returns false to
// end the walk there.
using WalkVisitor = std::function<bool(const WalkEntry& entry)>;

// Walks the tree at `root` (as written, a final link not followed unless the
// path ends in a separator): names in byte order, depth first, links never
// entered.
void walkTree(const std::string& root, const WalkVisitor& visit);

// Why a scan could not give a whole catalogue: the path, and the system's
// error for it.
struct ScanFailure {
  std::string path;
  platform::SystemError error = 0;
};

struct ScanState {
  Catalogue& catalogue;
  platform::FileBuffer buffer;
  ScanFailure failure;
};

// Handles one entry of the walk: a selected file is read and its keys merged
// into the catalogue. Entries below the root that cannot be examined, listed
// or read add nothing. Returns false, with `state.failure` set, when the
// root cannot be read or memory runs out while reading a file: the
// catalogue would then be wrong, not just short of what cannot be read.
bool visitEntry(ScanState& state, const WalkEntry& entry);

// Walks the tree at `root` (as written) and merges every template's keys
// into `catalogue`. Returns false, with `failure` set, as visitEntry does.
// Running out of memory elsewhere throws std::bad_alloc.
bool scanFolder(const std::string& root, Catalogue& catalogue,
                ScanFailure& failure);

}  // namespace zuvex
