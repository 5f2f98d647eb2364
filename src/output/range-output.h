// The merge of several catalogues, written by several threads: the keys
// are split into ranges of byte order, and each range is merged, sorted
// and rendered by one thread, while the ranges are put out in order. No
// merged catalogue is built: of the copies of a key, the one set last is
// written, as merging would have kept it.
#pragma once

#include <cstddef>
#include <vector>

#include "catalogue/catalogue.h"
#include "output/put-pieces.h"

namespace zuvex {

// Renders the merge of `catalogues`, which hold `members` members in all, as
// renderCatalogue would render it, on up to `threads` threads, handing the
// text to `put` in pieces and in order. No key or text may be longer than
// the output's chunk. Its arrays take `room` first (see
// Catalogue::giveUpRoom); on return `room` holds every block they took, and
// what was left of it, for the caller to let go of. False when a put fails.
bool renderByRanges(const std::vector<Catalogue>& catalogues, size_t members,
                    unsigned threads, std::vector<Block>& room,
                    const PutPieces& put);

}  // namespace zuvex
