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

struct ScanState {
  Catalogue& catalogue;
  platform::FileBuffer buffer;
};

// Handles one entry of the walk: a selected file is read and its keys merged
// into the catalogue. Entries with an error and directories add nothing.
void visitEntry(ScanState& state, const std::string& path, bool isDirectory,
                bool failed);

// Called for every entry of the walk, the root included, with the entry's
// path, whether it is a real directory, and whether it could not be
// examined or (for a directory, in a second call) listed.
using WalkVisitor =
    std::function<void(const std::string& path, bool isDirectory, bool failed)>;

// Walks the tree at `root` (as written, a final link not followed unless the
// path ends in a separator): names in byte order, depth first, links never
// entered.
void walkTree(const std::string& root, const WalkVisitor& visit);

// Walks the tree at `root` (as written) in byte order of names, depth first,
// never entering links, and merges every template's keys into `catalogue`.
// Paths that cannot be examined, listed or read are passed over.
void scanFolder(const std::string& root, Catalogue& catalogue);

}  // namespace zuvex
