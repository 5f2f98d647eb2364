// Memory for the arrays of one output, handed out in order and given back
// all at once, from a few large blocks: no heap lock between the threads
// that render, and no mapping undone while they run. Not for several
// threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zuvex {

class OutputArena {
 public:
  OutputArena() = default;
  OutputArena(const OutputArena&) = delete;
  OutputArena& operator=(const OutputArena&) = delete;
  ~OutputArena() {
    for (const auto& [block, size] : blocks_) platform::freeBlock(block, size);
  }

  // Room for `count` values of T, uninitialized.
  template <class T>
  T* take(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    // T may be a pointer: its size is meant.
    const size_t size = sizeof(T);  // NOLINT(bugprone-sizeof-expression)
    const size_t bytes = (std::max<size_t>(count, 1) * size + 63) & ~size_t{63};
    if (bytes > left_) {
      const size_t block = platform::wholeLargeBlocks(bytes);
      blocks_.emplace_back(nullptr, 0);  // a throw here leaks nothing
      blocks_.back() = {platform::allocateBlock(block), block};
      free_ = blocks_.back().first;
      left_ = block;
    }
    T* const at = reinterpret_cast<T*>(free_);
    free_ += bytes;
    left_ -= bytes;
    return at;
  }

 private:
  std::vector<std::pair<char*, size_t>> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
};

}  // namespace zuvex
