#include "output/range-render.h"

#include <algorithm>
#include <span>

#include "output/json-text.h"

namespace zuvex {
namespace {

// Members in key order are random places in memory: fetch this far ahead.
constexpr size_t kAhead = 16;

// The members of a range into `scratch`, catalogue after catalogue: their
// records, keys and texts, and the sort's items. Reading a record waits on
// memory, but in this short loop the waits overlap; in key order later, each
// would hold up the writing.
void gather(const std::vector<CatalogueRanges>& catalogues, size_t range,
            size_t depth, RangeScratch& scratch) {
  size_t& n = scratch.size;
  n = 0;
  std::vector<KeySorter::Item>& items = scratch.sorter.items();
  items.clear();
  for (const CatalogueRanges& catalogue : catalogues) {
    const size_t begin = catalogue.starts[range],
                 end = catalogue.starts[range + 1];
    const Catalogue::Record* const* const list = catalogue.records;
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) Catalogue::prefetchRecord(list[i + kAhead]);
      const auto [key, text] = Catalogue::memberOf(list[i]);
      items.push_back(KeySorter::itemOf(key, depth, static_cast<uint32_t>(n)));
      scratch.records[n] = list[i];
      scratch.keys[n] = key;
      scratch.texts[n] = text;
      ++n;
    }
  }
}

}  // namespace

// The first pass keeps each member's range, so that the list is filled in
// place.
void listByRange(const Catalogue& catalogue, const KeyRanges& ranges,
                 size_t count, uint8_t* rangeOfMember, CatalogueRanges& into) {
  into.starts.assign(count + 1, 0);
  into.bytes.assign(count, 0);
  size_t longest = 0;
  for (size_t i = 0; i < catalogue.size(); ++i) {
    if (i + 8 < catalogue.size()) catalogue.prefetchEntry(i + 8);
    const auto [key, text] = catalogue.member(i);
    const size_t range = ranges.rangeOf(key);
    rangeOfMember[i] = static_cast<uint8_t>(range);
    ++into.starts[range + 1];
    into.bytes[range] += key.size() + text.size() + member_line::kFrame;
    longest = std::max(longest, key.size() + text.size());
  }
  into.longest = longest;
  for (size_t r = 0; r < count; ++r) into.starts[r + 1] += into.starts[r];
  std::vector<size_t> at(into.starts.begin(), into.starts.end() - 1);
  for (size_t i = 0; i < catalogue.size(); ++i)
    into.records[at[rangeOfMember[i]]++] = catalogue.record(i);
}

// From the largest range, so that what each range is rendered with is
// taken at once: grown as they fill, they would take fresh memory several
// times. A range's text has room for the most any range takes, its longest
// member escaped at its longest; more only where escapes grow it.
RangeSizes sizeRanges(const std::vector<CatalogueRanges>& catalogues,
                      size_t count) {
  size_t members = 0, bytes = 0, longest = 0;
  for (size_t r = 0; r < count; ++r) {
    size_t rangeMembers = 0, rangeBytes = 0;
    for (const CatalogueRanges& catalogue : catalogues) {
      rangeMembers += catalogue.starts[r + 1] - catalogue.starts[r];
      rangeBytes += catalogue.bytes[r];
    }
    members = std::max(members, rangeMembers);
    bytes = std::max(bytes, rangeBytes);
  }
  for (const CatalogueRanges& catalogue : catalogues)
    longest = std::max(longest, catalogue.longest);
  return {members, bytes + member_line::kFrame + kMostEscaped * longest};
}

void RangeScratch::reserve(size_t members, OutputArena& arena) {
  records = arena.take<const Catalogue::Record*>(members);
  keys = arena.take<std::string_view>(members);
  texts = arena.take<std::string_view>(members);
  sorter.reserve(members);
}

void renderRange(const std::vector<CatalogueRanges>& catalogues, size_t range,
                 size_t depth, const DecodedNameClashes& names,
                 RangeScratch& scratch, TextBuffer& out) {
  gather(catalogues, range, depth, scratch);
  const std::span<const std::string_view> keys(scratch.keys, scratch.size);
  const std::string_view* const texts = scratch.texts;
  const Catalogue::Record* const* const records = scratch.records;
  const std::vector<KeySorter::Item>& items = scratch.sorter.items();
  const std::vector<uint32_t>& order = scratch.sorter.sortItems(depth, keys);
  out.clear();
  for (size_t k = 0; k < order.size();) {
    // Copies of one key, from several catalogues: the one set last counts.
    // Keys that differ in their last chunks compared differ.
    size_t best = order[k], end = k + 1;
    for (; end < order.size() && items[end].chunk == items[k].chunk &&
           items[end].rest == items[k].rest && keys[order[end]] == keys[best];
         ++end)
      if (Catalogue::lastSetOf(records[order[end]]) >
          Catalogue::lastSetOf(records[best]))
        best = order[end];
    for (; k < end; ++k)
      if (k + kAhead < order.size()) {
        prefetch(keys[order[k + kAhead]].data());
        prefetch(texts[order[k + kAhead]].data());
      }
    if (!names.isDropped(records[best]))
      appendMemberLine(out, keys[best], texts[best]);
  }
}

}  // namespace zuvex
