// The ordered walk of a folder tree: folders in byte order, depth first,
// within a descriptor budget, with templates opened and handed to reader
// threads.
#pragma once

#include <cstddef>
#include <string>

#include "walk/template-sink.h"

namespace zuvex {

// How many readers walkTemplates can use for `threads` (0: one per
// processor it may run on, up to a cap; 1: the calling thread alone), within
// the descriptors that are free.
#if ZUVEX_THREADS
unsigned readerCount(unsigned threads);
#else
inline unsigned readerCount(unsigned) { return 1; }  // built without threads
#endif

// Built without threads, there is no parallel walk.
#if ZUVEX_THREADS
// The most descriptors walkTemplates with `readers` (as readerCount gives
// them) holds at once when `free` are free: its folders, its own few and
// each reader's.
size_t walkDescriptors(unsigned readers, size_t free);

// Walks the tree at `root` (as written, a final link not followed unless the
// path ends in a separator): names in byte order, depth first, links never
// entered. Every template is opened and handed to `sink` with a number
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
                   const TemplateSink& sink, ScanFailure& failure);
#endif

}  // namespace zuvex
