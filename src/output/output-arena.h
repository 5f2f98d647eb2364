// Memory for the arrays of one output, handed out in order and given back
// all at once, from blocks left over by the scan and a few large blocks:
// no heap lock between the threads that render, and no mapping undone
// while they run. Not for several threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalogue/catalogue-blocks.h"
#include "platform/platform.h"

namespace zuvex {

class OutputArena {
 public:
  OutputArena(const OutputArena&) = delete;
  OutputArena& operator=(const OutputArena&) = delete;

  // Takes `room`, blocks whose pages are in already, to hand out before
  // any fresh one.
  explicit OutputArena(std::vector<Block> room) : room_(std::move(room)) {
    std::sort(room_.begin(), room_.end(), [](const Block& a, const Block& b) {
      return a.get_deleter().size < b.get_deleter().size;
    });
  }

  // Every block it holds, taken or not: what it handed out is let go of
  // with them.
  std::vector<Block> release() && {
    std::vector<Block> all = std::move(blocks_);
    for (Block& block : room_) all.push_back(std::move(block));
    room_.clear();
    free_ = nullptr;
    left_ = 0;
    return all;
  }

  // Room for `count` values of T, uninitialized.
  template <class T>
  T* take(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    // T may be a pointer: its size is meant.
    const size_t size = sizeof(T);  // NOLINT(bugprone-sizeof-expression)
    const size_t bytes = (std::max<size_t>(count, 1) * size + 63) & ~size_t{63};
    if (bytes > left_) moveOn(bytes);
    T* const at = reinterpret_cast<T*>(free_);
    free_ += bytes;
    left_ -= bytes;
    return at;
  }

 private:
  // A block of `bytes` at least to go on in: the smallest of the room that
  // holds them, else a fresh one.
  void moveOn(size_t bytes) {
    const auto fit = std::lower_bound(room_.begin(), room_.end(), bytes,
                                      [](const Block& block, size_t n) {
                                        return block.get_deleter().size < n;
                                      });
    blocks_.emplace_back(nullptr, FreeBlock{0});  // a throw here leaks nothing
    if (fit != room_.end()) {
      blocks_.back() = std::move(*fit);
      room_.erase(fit);
    } else {
      const size_t size = platform::wholeLargeBlocks(bytes);
      blocks_.back() = Block(platform::allocateBlock(size), FreeBlock{size});
    }
    free_ = blocks_.back().get();
    left_ = blocks_.back().get_deleter().size;
  }

  std::vector<Block> room_;  // smallest first
  std::vector<Block> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
};

}  // namespace zuvex
