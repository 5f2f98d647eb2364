#include "keys/content-stream.h"

#include <algorithm>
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
  scanner_ = MarkerScanner();
  used_ = 0;
  base_ = 0;
}

char* ContentStream::room(size_t size) {
  if (used_ + size > capacity_) {
    // Drop what no match needs any more, when that frees at least as much
    // as it moves: moving then costs no more than reading did.
    const size_t drop = droppable();
    if (drop > 0 && drop >= used_ / 2) {
      std::memmove(held_.get(), held_.get() + drop, used_ - drop);
      used_ -= drop;
      base_ += drop;
    }
    if (used_ + size > capacity_) {
      // Doubled, as far as addresses reach: with 32 of them, a doubling
      // or its rounding up could wrap past zero.
      if (capacity_ > (SIZE_MAX - platform::kLargeBlock) / 2)
        throw std::bad_alloc();
      const size_t grown = std::max(used_ + size, capacity_ * 2);
      if (grown >= kMappedHeldFrom) {
        const size_t rounded = platform::wholeLargeBlocks(grown);
        std::unique_ptr<char, Free> bigger(platform::allocateBlock(rounded),
                                           Free{rounded});
        if (used_ > 0) std::memcpy(bigger.get(), held_.get(), used_);
        held_ = std::move(bigger);
        capacity_ = rounded;
      } else {
        char* held = held_.release();
        void* bigger = std::realloc(held, grown);
        if (bigger == nullptr) {
          held_.reset(held);
          throw std::bad_alloc();
        }
        held_.reset(static_cast<char*>(bigger));
        capacity_ = grown;
      }
    }
  }
  return held_.get() + used_;
}

void ContentStream::commit(size_t size) {
  used_ += size;
  scan({held_.get(), base_, base_ + used_, false});
}

size_t ContentStream::droppable() const {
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
  recorder.flush(catalogue);
}

Catalogue parseContent(std::string_view content) {
  Catalogue catalogue;
  parseContentInto(content, catalogue);
  return catalogue;
}

}  // namespace zuvex
