// The paths the walk keeps, for messages only: a folder's, shared by the
// files found in it, since a path of its own for each file would cost an
// allocation, freed on another thread, though most are never shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "block-cache.h"

namespace zuvex {

template <class Text = std::string>
Text joinPath(std::string_view dir, std::string_view name) {
  Text path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (path.empty() || (path.back() != '/' && path.back() != '\\'))
    path.push_back('/');
  path += name;
  return path;
}

// A file's path from its folder's; a root given as the file has no name.
inline std::string filePath(std::string_view dir, std::string_view name) {
  return name.empty() ? std::string(dir) : joinPath(dir, name);
}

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
