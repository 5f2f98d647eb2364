/*
 * Takes one file's bytes piece by piece into a buffer, scans them for marked elements and sets
 * their keys in a catalogue. The calls go begin(), then room() and commit() for each piece, then
 * finish(). The buffer mirrors file offsets from base_ on, and the scanner's position decides how
 * much of its front may go. scanWhole() and parseContentInto() scan a caller's bytes without the
 * buffer.
 */
#include "keys/content-stream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace zuvex {
namespace {

// Held content from which it is kept in the platform's large blocks.
constexpr size_t kMappedHeldFrom = 4 << 20;

}  // namespace

void ContentStream::Free::operator()(char* p) const {
  if (blockSize > 0)
    platform::freeBlock(p, blockSize);
  else
    std::free(p);
}

void ContentStream::begin(Catalogue& catalogue, uint64_t order) {
  catalogue_ = &catalogue;
  order_ = order;
  // The scanner's remembered offsets belong to the last file; held_ and capacity_ stay for reuse.
  scanner_ = MarkerScanner();
  used_ = 0;
  base_ = 0;
}

size_t ContentStream::dropFor(size_t size) const {
  if (used_ + size <= capacity_) return 0;
  const size_t drop = droppable();
  // With 100 bytes used of 128, a piece of 64 and 60 droppable, 40 move and 104 fit; with 40
  // droppable nothing moves and room() grows instead.
  return drop >= used_ / 2 ? drop : 0;
}

bool ContentStream::fits(size_t size) const {
  return used_ - dropFor(size) + size <= capacity_;
}

void ContentStream::reserve(size_t size) {
  if (size > capacity_) holdIn(size);
}

char* ContentStream::room(size_t size) {
  if (used_ + size > capacity_) {
    if (const size_t drop = dropFor(size); drop > 0) {
      std::memmove(held_.get(), held_.get() + drop, used_ - drop);
      used_ -= drop;
      base_ += drop;
    }
    if (used_ + size > capacity_) {
      // At least doubled, to a power of two: a file whose size is one,
      // read in whole pieces, then fills what is held to the byte. As far
      // as addresses reach: with 32 of them, it could wrap past zero.
      const size_t least = std::max(used_ + size, capacity_ + 1);
      if (least > SIZE_MAX / 2) throw std::bad_alloc();
      holdIn(std::bit_ceil(least));
    }
  }
  return held_.get() + used_;
}

void ContentStream::holdIn(size_t capacity) {
  if (capacity >= kMappedHeldFrom) {
    const size_t rounded = platform::wholeLargeBlocks(capacity);
    std::unique_ptr<char, Free> bigger(platform::allocateBlock(rounded),
                                       Free{rounded});
    if (used_ > 0) std::memcpy(bigger.get(), held_.get(), used_);
    // Frees the old memory with its old deleter, then takes over the new one.
    held_ = std::move(bigger);
    capacity_ = rounded;
    return;
  }
  // Both callers pass more than capacity_, so memory once in large blocks does not come back to
  // realloc. Ownership is let go first, since realloc itself frees memory it moves; when it fails,
  // the old memory is intact and held_ takes it back.
  char* held = held_.release();
  void* bigger = std::realloc(held, capacity);
  if (bigger == nullptr) {
    held_.reset(held);
    throw std::bad_alloc();
  }
  held_.reset(static_cast<char*>(bigger));
  capacity_ = capacity;
}

void ContentStream::commit(size_t size) {
  used_ += size;
  scan({held_.get(), base_, base_ + used_, false});
}

size_t ContentStream::droppable() const {
  // After scanWhole() the scanner stands past bytes that were not held, so used_ caps this at 0.
  return static_cast<size_t>(
      std::min<uint64_t>(scanner_.keepFrom() - base_, used_));
}

size_t ContentStream::pending() const { return used_ - droppable(); }

void ContentStream::finish() {
  scan({held_.get(), base_, base_ + used_, true});
}

void ContentStream::scanWhole(Catalogue& catalogue, uint64_t order,
                              std::string_view content) {
  begin(catalogue, order);
  scan({content.data(), 0, content.size(), true});
}

void ContentStream::scan(const Window& w) {
  Match match;
  while (scanner_.next(w, match) == MarkerScanner::Step::Found)
    recorder_.record(*catalogue_, match, order_);
  recorder_.flush(*catalogue_);  // the keys point into bytes that may go
}

void parseContentInto(std::string_view content, Catalogue& catalogue,
                      uint64_t order) {
  const Window w{content.data(), 0, content.size(), true};
  MarkerScanner scanner;
  MatchRecorder recorder;
  Match match;
  while (scanner.next(w, match) == MarkerScanner::Step::Found)
    recorder.record(catalogue, match, order);
  // Up to 31 settings may still be kept back here and would be lost.
  recorder.flush(catalogue);
}

Catalogue parseContent(std::string_view content) {
  Catalogue catalogue;
  parseContentInto(content, catalogue);
  return catalogue;
}

}  // namespace zuvex
