#include "catalogue/key-sort.h"

#include <array>

#include "catalogue/prefetch.h"

namespace zuvex {
namespace {

using SortItem = KeySorter::Item;

bool before(const SortItem& a, const SortItem& b) {
  return a.chunk != b.chunk ? a.chunk < b.chunk : a.rest < b.rest;
}

// Sorts items by (chunk, rest): a comparison sort for few, else a stable
// radix sort, a byte at a time from the least significant, that skips the
// bytes all items share (key prefixes mostly are).
void sortByChunk(SortItem* items, size_t n, std::vector<SortItem>& scratch,
                 KeySorter::Counts& counts) {
  // Below this the counts cost more than they save. A range of about a
  // thousand keys sorts a fifth faster by radix than by comparisons.
  if (n < 128) {
    std::sort(items, items + n, [](const SortItem& a, const SortItem& b) {
      return before(a, b);
    });
    return;
  }
  // Digit 0 is `rest`, digits 1..8 the chunk's bytes from the lowest.
  constexpr int kDigits = 9;
  counts.assign(kDigits, {});
  const auto digit = [](const SortItem& item, int d) -> unsigned {
    return d == 0 ? item.rest : (item.chunk >> (8 * (d - 1))) & 0xFF;
  };
  for (size_t i = 0; i < n; ++i)
    for (int d = 0; d < kDigits; ++d) ++counts[d][digit(items[i], d)];
  scratch.resize(n);
  SortItem* from = items;
  SortItem* to = scratch.data();
  for (int d = 0; d < kDigits; ++d) {
    if (counts[d][digit(items[0], d)] == n) continue;  // all alike
    uint32_t at = 0;
    for (uint32_t& c : counts[d]) {
      const uint32_t here = c;
      c = at;
      at += here;
    }
    for (size_t i = 0; i < n; ++i) to[counts[d][digit(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
}

}  // namespace

const std::vector<uint32_t>& KeySorter::sort(
    const std::vector<std::string_view>& keys, size_t depth) {
  items_.resize(keys.size());
  // Keys are apart in memory: read ahead of the fill.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + kAhead < keys.size()) {
      const std::string_view ahead = keys[i + kAhead];
      prefetch(ahead.data() + std::min(depth, ahead.size()));
    }
    items_[i] = itemOf(keys[i], depth, static_cast<uint32_t>(i));
  }
  return sortItems(depth, keys);
}

const std::vector<uint32_t>& KeySorter::sortItems(
    size_t depth, std::span<const std::string_view> keys) {
  // Sorts by eight key bytes at a time: items whose keys agree on those
  // and go on are sorted again by the next eight, so long shared prefixes
  // are compared once per group, not once per comparison.
  std::vector<SortItem>& items = items_;
  // Items in key order after the first sort: read ahead of the fill.
  constexpr size_t kAhead = 8;
  const auto refill = [&](size_t begin, size_t end, size_t depth) {
    for (size_t k = begin; k < end; ++k) {
      if (k + kAhead < end) {
        const std::string_view ahead = keys[items[k + kAhead].index];
        prefetch(ahead.data() + std::min(depth, ahead.size()));
      }
      items[k] = itemOf(keys[items[k].index], depth, items[k].index);
    }
  };
  struct Range {
    size_t begin, end, depth;
  };
  std::vector<Range> todo = {{0, items.size(), depth}};
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    sortByChunk(items.data() + r.begin, r.end - r.begin, scratch_, counts_);
    for (size_t i = r.begin; i < r.end;) {
      size_t j = i + 1;
      while (j < r.end && items[j].chunk == items[i].chunk &&
             items[j].rest == items[i].rest)
        ++j;
      // Only keys longer than this chunk can still tie: keys that end
      // inside it and agree on it are equal.
      if (j - i > 1 && items[i].rest == 9) {
        refill(i, j, r.depth + 8);
        todo.push_back({i, j, r.depth + 8});
      }
      i = j;
    }
  }
  order_.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) order_[i] = items[i].index;
  return order_;
}

}  // namespace zuvex
