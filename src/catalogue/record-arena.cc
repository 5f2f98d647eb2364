/*
 * Gives records room by moving a pointer through a shared block, going on in a fitting spare or a
 * new block when room runs out. Memory handed out stays in blocks_ until the arena is replaced or
 * destroyed.
 */
#include "catalogue/record-arena.h"

#include <cstddef>
#include <utility>

namespace zuvex {

char* RecordArena::allocateInNewBlock(size_t size) {
  if (size == 0) return nullptr;
  const auto newBlock = [this](size_t bytes) {
    blocks_.emplace_back(platform::allocateBlock(bytes), FreeBlock{bytes});
    return blocks_.back().get();
  };
  // Leaves free_ and freeSize_ alone, so smaller records go on filling the current shared block.
  if (size >= kOwnBlockFrom) return newBlock(size);
  // The last spare that holds the record, if any: the newest, the largest.
  size_t fit = spares_.size();
  if (size > freeSize_)
    for (size_t i = spares_.size(); i-- > 0;)
      if (spares_[i].get_deleter().size >= size) {
        fit = i;
        break;
      }
  if (fit < spares_.size()) {
    blocks_.push_back(std::move(spares_[fit]));
    spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(fit));
    free_ = blocks_.back().get();
    freeSize_ = blocks_.back().get_deleter().size;
  } else if (size > freeSize_) {
    const size_t bytes = std::max(size, nextBlockSize_);
    // New shared blocks run 64, 128, 256 KiB, then kBlockSize, as 512 KiB would pass kDoubleUpTo.
    nextBlockSize_ =
        nextBlockSize_ * 2 > kDoubleUpTo ? kBlockSize : nextBlockSize_ * 2;
    free_ = newBlock(bytes);
    freeSize_ = bytes;
  }
  char* at = free_;
  free_ += size;
  freeSize_ -= size;
  return at;
}

void RecordArena::replaceWith(RecordArena&& fresh) {
  // Must precede the assignment, which would otherwise free the spares held here.
  fresh.spares_ = std::move(spares_);  // a fresh arena has none of its own
  *this = std::move(fresh);
}

void RecordArena::shrink() {
  spares_.clear();
  if (freeSize_ > 0) platform::discardPages(free_, freeSize_);
}

void RecordArena::takeSpares(std::vector<Block>& into) {
  // Taken from the back: spares a, b, c arrive as c, b, a.
  while (!spares_.empty()) {
    into.push_back(std::move(spares_.back()));
    spares_.pop_back();
  }
}

void RecordArena::addSpare(Block block) {
  if (!block || block.get_deleter().size < (16 << 10)) return;
  try {
    spares_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    // Freed instead: the index has grown all the same.
  }
}

}  // namespace zuvex
