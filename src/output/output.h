// The catalogue as JSON text, the tool's one output.
#pragma once

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "output/put-pieces.h"

namespace zuvex {

// The whole output text: "{}\n" when empty, else one member a line, sorted by
// key bytes, four-space indent, LF line ends.
std::string renderCatalogue(const Catalogue& catalogue);

// Members in all from which merging in ranges on several threads pays:
// below, starting the threads costs more than the merge (measured: 21,000
// members 15% faster in ranges, 50,000 25%, 110,000 in two catalogues with
// most keys in both 9%: a merge copies into fresh memory).
inline constexpr size_t kRangesFrom = 4096;

// Renders the merge of `catalogues`, filled side by side (as by the
// readers of one walk, each setting carrying its file's walk order), as
// renderCatalogue would write it, handing the text to `put` in pieces and
// in order; on up to `threads` threads where the catalogues are large enough
// for that to pay: from `rangesFrom` members in all. May merge the catalogues
// into the first. Stops at the first `put` that fails, and returns false.
bool renderCatalogues(std::vector<Catalogue>& catalogues, unsigned threads,
                      const PutPieces& put, size_t rangesFrom = kRangesFrom);

// renderCatalogues to standard output, in pieces as they are rendered, so
// that the text is never held whole, leaving in `taken` the blocks the
// output took, for the caller to let go of. On failure returns false and
// sets `error` to the system's reason; prints nothing else.
bool writeCatalogues(std::vector<Catalogue>& catalogues, unsigned threads,
                     std::vector<Block>& taken, std::string& error);

}  // namespace zuvex
