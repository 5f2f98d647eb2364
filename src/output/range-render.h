// One key range of several catalogues, rendered on its own: the members
// of each catalogue listed by range, and a range's member lines from those,
// merged and in key order, as the merge of the catalogues would be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/key-sort.h"
#include "output/decoded-name-clashes.h"
#include "output/key-ranges.h"
#include "output/output-arena.h"
#include "output/text-buffer.h"

namespace zuvex {

// One catalogue's members by range.
struct CatalogueRanges {
  const Catalogue::Record** records = nullptr;  // range after range
  std::vector<size_t> starts;  // range r's are [starts[r], starts[r + 1])
  std::vector<size_t> bytes;   // per range: its lines' bytes, unescaped
  size_t longest = 0;          // key and text of its longest member
};

// Lists the members of `catalogue` by their range of `ranges`, in `count`
// ranges, into `into`, whose `records` has room for them all;
// `rangeOfMember` is room for a byte a member. A range's members stay in
// their order.
void listByRange(const Catalogue& catalogue, const KeyRanges& ranges,
                 size_t count, uint8_t* rangeOfMember, CatalogueRanges& into);

// What rendering any of `count` ranges takes at most.
struct RangeSizes {
  size_t members = 0;   // listed in one range, over every catalogue
  size_t textRoom = 0;  // bytes of its lines, escapes aside
};
RangeSizes sizeRanges(const std::vector<CatalogueRanges>& catalogues,
                      size_t count);

// What a thread keeps from range to range, so that each range does not
// take fresh memory (and the kernel's zeroing of it) again: a range's
// members, their records, keys and texts side by side, and its sort.
struct RangeScratch {
  const Catalogue::Record** records = nullptr;
  std::string_view* keys = nullptr;
  std::string_view* texts = nullptr;
  size_t size = 0;  // members gathered
  KeySorter sorter;
  // Room for ranges of up to `members`, from `arena` where it can be.
  void reserve(size_t members, OutputArena& arena);
};

// The member lines of range `range` of `catalogues` into `out`: of the copies
// of a key, the one set last; none that `names` drops. Its keys all begin
// with the same `depth` bytes.
void renderRange(const std::vector<CatalogueRanges>& catalogues, size_t range,
                 size_t depth, const DecodedNameClashes& names,
                 RangeScratch& scratch, TextBuffer& out);

}  // namespace zuvex
