// The folder walk and the choice of template files.
#pragma once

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

// Walks the tree at `root` (as written) in byte order of names, depth first,
// never entering links, and merges every template's keys into `catalogue`.
// Paths that cannot be examined, listed or read are passed over.
void scanFolder(const std::string& root, Catalogue& catalogue);

}  // namespace zuvex
