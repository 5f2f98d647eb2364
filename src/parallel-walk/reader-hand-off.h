// The hand-off between the parts' walks and the readers: the one place
// where the walk's threads lock and wait. The walks hand files, folders
// to list ahead and folders to close to the readers; the readers take
// those, and the parts to walk, one reader at a time in each. Each kind of
// wait has a condition of its own, so that nothing wakes a thread that
// waits for something else.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/listing.h"
#include "parallel-walk/part-turns.h"
#include "parallel-walk/part.h"
#include "parallel-walk/template-fetch.h"

namespace zuvex {

// Files handed out to the readers, first in, first out, kept in one block
// for the run: a deque's blocks would be made by the walks and let go by
// the readers, a lock of the allocator's at each.
class JobQueue {
 public:
  bool empty() const { return head_ == jobs_.size(); }
  size_t size() const { return jobs_.size() - head_; }

  void push(FileJob&& job) {
    if (head_ > 0 && head_ * 2 >= jobs_.size()) {
      jobs_.erase(jobs_.begin(),
                  jobs_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    jobs_.push_back(std::move(job));
  }

  // Moves the first into `job`; never allocates.
  void pop(FileJob& job) noexcept {
    job = std::move(jobs_[head_]);
    if (++head_ == jobs_.size()) {
      jobs_.clear();
      head_ = 0;
    }
  }

 private:
  std::vector<FileJob> jobs_;
  size_t head_ = 0;
};

class ReaderHandOff final : public FileSharing {
 public:
  // What a reader does next.
  enum class Task { Listing, Walk, Files, Release, Stop };

  // What a reader holds of a task. Taking files moves them and never
  // allocates, so running out of memory cannot lose one that the walk
  // counts as in flight.
  struct Taken {
    std::array<FileJob, kBatch> files;
    size_t fileCount = 0;
    std::shared_ptr<Listing> listing;
    Part* part = nullptr;
    std::vector<FolderRef> release;  // folders the walks are done with
  };

  // `parts` in walk order, made before the readers start; at most
  // `maxBegun` of them are walked at once.
  ReaderHandOff(unsigned readers, std::vector<Part>& parts, size_t maxBegun);
  ReaderHandOff(const ReaderHandOff&) = delete;
  ReaderHandOff& operator=(const ReaderHandOff&) = delete;

  // -- On a reader.

  // Takes the next task into `taken`, waiting for one: a listing first, as
  // the walks wait for them; a part when one is free and few files wait,
  // so that no thread runs one alone and none waits for it; else files.
  // `done` files were read since the last task. Stop comes once the parts
  // are walked and no file waits, nor any large one a reader may give
  // back.
  Task next(size_t done, Taken& taken);

  // Lets go of a part a reader walked: `over` when it is done, everything
  // it found handed out.
  void leave(Part& part, bool over);

  // Around a reader's listing ahead: counted before it is taken, so that
  // the walk never sees it taken and not counted; uncounted once its state
  // is final, which wakes whoever waits for it.
  void listingBegins() { ++listing_; }
  void listingEnds();

  // Readers wait for files and none are queued: read without the lock.
  bool wanted() const override {
    return idle_.load(std::memory_order_relaxed) > 0 &&
           queued_.load(std::memory_order_relaxed) == 0;
  }
  // Takes back files a reader took and did not begin: still in flight.
  void giveBack(FileJob* jobs, size_t count) override;
  void holdLarge(size_t more) override { heldLarge_ += more; }
  void letGoLarge(size_t fewer) override { heldLarge_ -= fewer; }

  // Asks for `deeper`, the listings of a listed folder's first subfolders:
  // first, as the walk needs them first.
  void askFirst(const ListingsAhead& deeper);

  // -- On a walk.

  // Files handed out and not yet taken, read without the lock.
  size_t queued() const { return queued_.load(std::memory_order_relaxed); }

  // Asks for the listings of `ahead` from `from` on, in their order.
  void ask(const ListingsAhead& ahead, size_t from);

  // Hands the templates `part` found so far to the readers, and the folders
  // it is done with; waits while too many are in flight, so that memory
  // stays bounded. Sets part.enough when so many wait that whoever walks
  // it should read.
  void handOut(Part& part);

  // Hands the folders `part` retired to the readers, to close.
  void passRetired(Part& part);

  // Waits until the reader at `listing` ends it; its state then.
  Listing::State waitForListing(Part& part, const Listing& listing);

  // Waits while `budget` is full and files or listings still in flight may
  // let go of some folders; closes the folders retired first.
  void waitForFolders(Part& part, const FolderBudget& budget);

  // Waits until no file or listing is in flight, so that every descriptor
  // a reader held is back.
  void drain(Part& part);

 private:
  std::unique_lock<std::mutex> lockSoon();
  void wakeOne(std::unique_lock<std::mutex>& lock);
  void moveRetired(Part& part) noexcept;
  void releaseRetired(Part& part);
  void takeFiles(Taken& taken);
  template <class Done>
  void awaitFoldersBack(std::unique_lock<std::mutex>& lock, Done done);

  const unsigned readers_;
  const size_t filesInFlight_;  // handed out at most

  std::mutex mutex_;  // guards what follows but the atomics
  // A reader waits for a task; a walk for the reader at a listing to end
  // it; for readers to give folders and descriptors back; and for room
  // among the files in flight.
  std::condition_variable taskReady_, listingEnded_, foldersBack_,
      roomForFiles_;
  JobQueue jobs_;
  std::atomic<size_t> queued_ = 0;  // jobs_.size(), to read without the lock
  std::deque<std::shared_ptr<Listing>> lists_;
  // Folders the walks are done with, for a reader to let go of.
  std::vector<FolderRef> toRelease_;
  size_t inFlight_ = 0;                // files handed out and not yet read
  std::atomic<size_t> idle_ = 0;       // readers waiting for a task
  std::atomic<size_t> listing_ = 0;    // listings readers are at
  std::atomic<size_t> heldLarge_ = 0;  // see holdLarge
  // Walks waiting at listingEnded_ and at foldersBack_; looked at without
  // the lock by a reader that ends a listing.
  std::atomic<size_t> listingWaiters_ = 0;
  std::atomic<size_t> folderWaiters_ = 0;
  size_t fullWaiters_ = 0;  // walks waiting at roomForFiles_
  PartTurns turns_;
};

}  // namespace zuvex
