// The ordered walk of a folder tree: folders in byte order, depth first,
// within a descriptor budget, with templates opened and handed to reader
// threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform.h"

namespace zuvex {

// Why a scan could not give a whole catalogue: the path that could not be
// read and the system's error for it, or memory that ran out elsewhere.
struct ScanFailure {
  enum class Kind { None, CannotRead, OutOfMemory };
  Kind kind = Kind::None;
  std::string path;
  platform::SystemError error = 0;
};

// A template the walk found and opened, for a reader: its first bytes,
// read already, and the file to read the rest from.
struct TemplateFile {
  platform::File* file;   // null when `head` is the whole content
  std::string_view head;  // the file's start; `file` goes on after it
  std::string_view dir;   // its folder's path from the root
  std::string_view name;  // in it; empty for a root given as the file
  uint64_t order;         // grows with its place in the walk
  bool isRoot;

  // As built from the root, for messages; made only when one is needed.
  std::string path() const;
};

// Reads one template, on reader `reader` (0 up to the count given to
// walkTemplates; each reader is one thread at a time). Returns false, with
// `failure` set, to end the walk.
using TemplateReader = std::function<bool(
    unsigned reader, const TemplateFile& file, ScanFailure& failure)>;

// How many readers walkTemplates can use for `threads` (0: one per
// processor it may run on, up to a cap; 1: the calling thread alone), within
// the descriptors that are free.
unsigned readerCount(unsigned threads);

// Walks the tree at `root` (as written, a final link not followed unless the
// path ends in a separator): names in byte order, depth first, links never
// entered. Every template is opened and handed to `read` with a number
// that grows in walk order. With more than one reader, that many threads,
// the calling one among them, take turns at the parts of the walk (the
// root's folders and runs of files, several walked at once), list folders
// ahead of them and open and read the templates; with one, all of it
// happens on the calling thread.
// Folders are opened from their parents; at most a quarter of the
// descriptors free at the start are held at a time, and one let go is
// opened again from its nearest held ancestor, so any depth is walked
// within any descriptor limit.
// Returns false, with `failure` set, when the root cannot be read, memory
// or descriptors run out, or a reader fails. What cannot be read below the
// root is passed over.
bool walkTemplates(const std::string& root, unsigned readers,
                   const TemplateReader& read, ScanFailure& failure);

}  // namespace zuvex
