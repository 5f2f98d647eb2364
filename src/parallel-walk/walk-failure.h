// How a walk fails, from whichever thread: the first failure is the one
// told, and every thread stops at its next look.
#pragma once

#include <atomic>
#include <utility>

#include "walk/template-sink.h"

namespace zuvex {

class WalkFailure {
 public:
  void fail(ScanFailure failure) {
    // The first to claim it writes it; it is read once the threads are done.
    if (failure.kind != ScanFailure::Kind::None &&
        !claimed_.exchange(true, std::memory_order_acq_rel))
      first_ = std::move(failure);
    failed_.store(true, std::memory_order_relaxed);
  }
  void outOfMemory() { fail({ScanFailure::Kind::OutOfMemory, {}, 0}); }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // The first failure, once no thread walks or reads any more.
  ScanFailure take() { return std::move(first_); }

 private:
  std::atomic<bool> claimed_ = false;
  std::atomic<bool> failed_ = false;
  ScanFailure first_;
};

}  // namespace zuvex
