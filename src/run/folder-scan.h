// The reading of one template and the scan of a folder into a catalogue.
#pragma once

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "walk/template-sink.h"

namespace zuvex {

// Makes room in the descriptor table for the most descriptors a scan by
// `threads` (as for scanFolder) holds at once, so that it never grows while
// the run's threads share it: called before the process starts any.
void reserveScanDescriptors(unsigned threads = 0);

// Walks the tree at `root` (as written) and merges every template's keys
// into `catalogue`, as if each file were read in walk order: a key's text
// comes from its last setting in that order. `threads` is how many threads
// read and scan files (0: one per processor it may run on, up to a cap; 1:
// all on the calling thread). Returns false, with `failure` set, when the root
// cannot be read or memory or descriptors run out: the catalogue would
// then be wrong, not just short of what cannot be read below the root,
// which is passed over.
bool scanFolder(const std::string& root, Catalogue& catalogue,
                ScanFailure& failure, unsigned threads = 0);

// The same, with the catalogues of the threads that read the files handed
// back as they are, unmerged: writeCatalogues merges them as it writes.
bool scanFolder(const std::string& root, std::vector<Catalogue>& catalogues,
                ScanFailure& failure, unsigned threads = 0);

}  // namespace zuvex
