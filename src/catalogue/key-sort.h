// Keys sorted by their bytes, eight at a time: a key's chunks, and the
// sort that orders keys by them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvex {

// Eight key bytes from `at`, big-endian so that integer order is byte
// order; missing bytes count as zero. Of two keys, the one whose chunk is
// less is less; equal chunks tell nothing.
inline uint64_t chunkAt(std::string_view key, size_t at) {
  unsigned char bytes[8] = {};
  if (at + 8 <= key.size())
    std::memcpy(bytes, key.data() + at, 8);  // a fixed size: one load
  else if (at < key.size())
    std::memcpy(bytes, key.data() + at, key.size() - at);
  uint64_t chunk = 0;
  for (unsigned char b : bytes) chunk = chunk << 8 | b;  // one bswap
  return chunk;
}

// Sorts keys by their bytes, keeping its memory from one sort to the next.
class KeySorter {
 public:
  // Positions in `keys` in ascending byte order of the keys; equal keys
  // come in any order. Valid until the next sort. Every key begins with
  // the same `depth` bytes: those are not looked at.
  const std::vector<uint32_t>& sort(const std::vector<std::string_view>& keys,
                                    size_t depth = 0);

  struct Item {
    uint64_t chunk;  // key bytes [depth, depth + 8)
    uint32_t index;
    uint8_t rest;  // key bytes from depth, capped at 9: "more than eight"
  };

  // The item of `key` at `index`, its bytes from `depth` on.
  static Item itemOf(std::string_view key, size_t depth, uint32_t index) {
    const size_t left = key.size() - std::min(key.size(), depth);
    return {chunkAt(key, depth), index,
            static_cast<uint8_t>(std::min<size_t>(left, 9))};
  }

  // Memory for sorts of up to `count` keys, taken at once.
  void reserve(size_t count) {
    items_.reserve(count);
    scratch_.reserve(count);
    order_.reserve(count);
  }

  // The same sort, for items the caller made with itemOf into items():
  // item i's key is keys[i], read only for keys that agree on a chunk.
  std::vector<Item>& items() { return items_; }
  const std::vector<uint32_t>& sortItems(
      size_t depth, std::span<const std::string_view> keys);

  // The last sort's order, given up: the next sort takes fresh memory.
  std::vector<uint32_t> takeOrder() { return std::move(order_); }

  // A radix sort's counts, a digit's 256 at a time: kept here, not on a
  // stack that may be small.
  using Counts = std::vector<std::array<uint32_t, 256>>;

 private:
  std::vector<Item> items_, scratch_;
  Counts counts_;
  std::vector<uint32_t> order_;
};

}  // namespace zuvex
