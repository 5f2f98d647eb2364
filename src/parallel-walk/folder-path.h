// The paths the walk keeps, for messages only: a folder's, shared by the
// files found in it, since a path of its own for each file would cost an
// allocation, freed on another thread, though most are never shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "threads/cached-allocator.h"
#include "walk/walk-policy.h"

namespace zuvex {

using PathText =
    std::basic_string<char, std::char_traits<char>, CachedAllocator<char>>;
using PathRef = std::shared_ptr<const PathText>;

// The root's path, as given.
inline PathRef rootPath(std::string_view root) {
  return makeCachedShared<const PathText>(root);
}

// The path of `name` in the folder at `dir`.
inline PathRef folderPath(const PathText& dir, std::string_view name) {
  return makeCachedShared<const PathText>(joinPath<PathText>(dir, name));
}

}  // namespace zuvex
