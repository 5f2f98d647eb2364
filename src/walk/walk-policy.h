// The rules both walks follow, whatever their order of work: how many
// folders they may hold open, how a path is made from its folder's, and
// which failures below the root end the run instead of being passed over.
// Plain functions and constants, no thread or state: the serial walk and
// the parallel walk's units ask the same questions here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zuvex {

// -- How many folders are held open.

// Folders the walk holds open at most, out of the descriptors still free
// at the start (inherited ones are not): a share of them, within bounds.
// Every file in flight holds its folder, and so do the listings ahead:
// with many readers, a small budget leaves the walk listing and opening
// folders on its own. The rest are for files, readers' rings and the way
// down when a folder let go is opened again.
inline constexpr size_t kFolderShare = 4;  // a quarter
inline constexpr size_t kFewestFolders = 2;
inline constexpr size_t kMostFolders = 512;

inline size_t walkFolderBudget(size_t freeDescriptors) {
  if (freeDescriptors == SIZE_MAX) return SIZE_MAX;  // folders hold none
  return std::clamp<size_t>(freeDescriptors / kFolderShare, kFewestFolders,
                            kMostFolders);
}

// The descriptor limit a run asks for (platform::raiseDescriptorLimit),
// as far as the hard limit allows: the whole folder budget, with as many
// again for what the process inherited and what the walk holds beside.
inline constexpr size_t kDescriptorsWanted = 2 * kFolderShare * kMostFolders;

// -- Paths, for messages.

// The path of `name` in the folder at `dir`: one separator between them,
// none added after one `dir` ends in.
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

// -- Failures.

// What the walk asked of the system when it said no.
enum class WalkStep {
  Root,     // the root: examined, opened, listed, or opened as the file
  Folder,   // a folder below it, opened (or opened again)
  Listing,  // a folder below it, listed
  File,     // a template below it, opened
};

// Whether `error` at `step` ends the run, naming the path, rather than
// passing over what could not be opened (a listing keeps what it read
// before the error). Anything at the root. Below it, what says nothing of
// the entry itself: a lack of descriptors or of the kernel's memory, and a
// path beyond what the system can reach (passing it over would lose what
// it holds). Never 0: a file that is not regular is nothing to read.
inline bool endsWalk(WalkStep step, platform::SystemError error) {
  if (error == 0) return false;
  if (step == WalkStep::Root) return true;
  return platform::isOutOfDescriptors(error) ||
         platform::isBeyondReach(error) ||
         error == platform::outOfMemoryError();
}

}  // namespace zuvex
