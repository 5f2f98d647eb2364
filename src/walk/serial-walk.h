// The walk of a folder tree on the calling thread alone, for runs with one
// reader: plain enough to read as the account of the order the tool
// promises.
#pragma once

#include <cstddef>
#include <string>

#include "walk/template-sink.h"

namespace zuvex {

// The most descriptors walkSerially holds at once when `free` are free:
// its folders, and its ring and a batch's files.
size_t serialWalkDescriptors(size_t free);

// Walks the tree at `root` (as written, a final link not followed unless the
// path ends in a separator): names in byte order, depth first, links never
// entered. Every template is opened and handed to `sink`, on reader 0, with
// a number that grows in walk order; a root that is itself a template is
// read as one file.
// Folders are opened from their parents; at most a quarter of the
// descriptors free at the start are held at a time, and one let go is
// opened again from its nearest held ancestor, so any depth is walked
// within any descriptor limit.
// Returns false, with `failure` set, when the root cannot be read, memory
// or descriptors run out, or the reader fails. What cannot be read below
// the root is passed over.
bool walkSerially(const std::string& root, const TemplateSink& sink,
                  ScanFailure& failure);

}  // namespace zuvex
