// The parallel walk's budget of descriptors: the folders held open on
// every thread (the walks' own, those listed ahead of them, and those that
// files waiting to be read are to be opened in), counted against the
// folder budget (walk-policy.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "walk/walk-policy.h"

namespace zuvex {

using FolderRef = std::shared_ptr<const platform::Folder>;

// Descriptors the walk needs beyond its folders, on whichever thread: a
// listing duplicate where the system lists through one (not on Linux), a
// folder being opened again and the next on the way down.
constexpr size_t kFixedDescriptors = 3;

// Descriptors a reader may hold beyond the counted folders: its ring where
// reads are batched, and the files of a batch, open at once, or else its
// file; and the duplicate of a folder it lists where listing needs one.
constexpr size_t kReaderDescriptors = 2 + platform::FileBatch::kMaxFiles;

class FolderBudget {
 public:
  explicit FolderBudget(size_t freeDescriptors)
      : budget_(walkFolderBudget(freeDescriptors)),
        // The walk keeps at least half of the folders for its own path.
        aheadLimit_(budget_ == SIZE_MAX
                        ? SIZE_MAX
                        : budget_ - std::max<size_t>(2, budget_ / 2)) {}
  FolderBudget(const FolderBudget&) = delete;
  FolderBudget& operator=(const FolderBudget&) = delete;

  size_t budget() const { return budget_; }
  size_t count() const { return count_.load(std::memory_order_relaxed); }
  // No folder more may be opened on the walk's way until one is let go.
  bool full() const { return count() >= budget_; }

  // Counts a folder the walk opened and shares it.
  FolderRef adopt(platform::Folder&& folder) {
    count_.fetch_add(1, std::memory_order_relaxed);
    return share(std::move(folder));
  }

  // Counts one more folder to list ahead of the walk, while few enough are
  // open that the walk keeps room for its own: false when not. What was
  // counted is then shared, or given back.
  bool reserveAhead() {
    size_t now = count_.load(std::memory_order_relaxed);
    while (now < aheadLimit_) {
      if (count_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed))
        return true;
    }
    return false;
  }
  void giveBack() { count_.fetch_sub(1, std::memory_order_relaxed); }

  // Shares a folder already counted; the last one to let go closes and
  // uncounts it.
  FolderRef share(platform::Folder&& folder);

 private:
  const size_t budget_;      // folders open at most
  const size_t aheadLimit_;  // readers open folders while fewer are open
  std::atomic<size_t> count_{0};
};

}  // namespace zuvex
