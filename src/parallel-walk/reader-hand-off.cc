#include "parallel-walk/reader-hand-off.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "threads/spin-pause.h"

namespace zuvex {

ReaderHandOff::ReaderHandOff(unsigned readers, std::vector<Part>& parts,
                             size_t maxBegun)
    : readers_(readers),
      filesInFlight_(size_t{64} * readers),
      turns_(parts, maxBegun) {}

// Locks the mutex, trying for a short while before sleeping on it: what is
// done under it is short, and a sleep costs two system calls.
std::unique_lock<std::mutex> ReaderHandOff::lockSoon() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  for (int i = 0; i < 200 && !lock.owns_lock(); ++i) {
    spinPause();
    lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

// Wakes a reader waiting for a task, if one is, once `lock` is let go: a
// reader woken while it is held would at once wait for it again.
void ReaderHandOff::wakeOne(std::unique_lock<std::mutex>& lock) {
  const bool idle = idle_ > 0;
  lock.unlock();
  if (idle) taskReady_.notify_one();
}

// Waits, as a walk, at foldersBack_ until `done` holds; readers wake it
// whenever they finish files or a listing.
template <class Done>
void ReaderHandOff::awaitFoldersBack(std::unique_lock<std::mutex>& lock,
                                     Done done) {
  ++folderWaiters_;
  foldersBack_.wait(lock, done);
  --folderWaiters_;
}

// -- Readers.

// Half of what waits, so that another idle reader gets the rest. Under the
// mutex.
void ReaderHandOff::takeFiles(Taken& taken) {
  taken.fileCount =
      std::max<size_t>(1, std::min(kBatch, (jobs_.size() + 1) / 2));
  for (size_t i = 0; i < taken.fileCount; ++i) jobs_.pop(taken.files[i]);
  queued_.store(jobs_.size(), std::memory_order_relaxed);
}

ReaderHandOff::Task ReaderHandOff::next(size_t done, Taken& taken) {
  std::unique_lock lock = lockSoon();
  inFlight_ -= done;
  if (done > 0) {
    if (folderWaiters_ > 0) foldersBack_.notify_all();
    if (fullWaiters_ > 0 && inFlight_ <= filesInFlight_ / 2)
      roomForFiles_.notify_all();
  }
  // Readers stay while one holds large files it may yet give back.
  const auto over = [&] {
    return turns_.over() && (inFlight_ == 0 || heldLarge_ == 0);
  };
  if (over() && idle_ > 0) taskReady_.notify_all();
  ++idle_;
  taskReady_.wait(lock, [&] {
    return over() || (!lists_.empty() && !turns_.over()) || !jobs_.empty() ||
           !toRelease_.empty() || turns_.free() != nullptr;
  });
  --idle_;
  taken.release.swap(toRelease_);
  Task task = Task::Stop;
  Part* free = nullptr;
  if (!lists_.empty() && !turns_.over()) {
    taken.listing = std::move(lists_.front());
    lists_.pop_front();
    task = Task::Listing;
  } else if (jobs_.size() < kBatch * readers_ &&
             (free = turns_.free()) != nullptr) {
    turns_.hold(free);
    taken.part = free;
    task = Task::Walk;
  } else if (!jobs_.empty()) {
    takeFiles(taken);
    task = Task::Files;
  } else if (!taken.release.empty()) {
    task = Task::Release;
  }
  if (!jobs_.empty() || !lists_.empty() || turns_.free() != nullptr)
    wakeOne(lock);
  return task;
}

void ReaderHandOff::giveBack(FileJob* jobs, size_t count) {
  std::unique_lock lock = lockSoon();
  for (size_t i = 0; i < count; ++i) jobs_.push(std::move(jobs[i]));
  queued_.store(jobs_.size(), std::memory_order_relaxed);
  wakeOne(lock);
}

void ReaderHandOff::leave(Part& part, bool over) {
  std::unique_lock lock = lockSoon();
  moveRetired(part);  // not left with a part nobody holds
  if (turns_.leave(part, over)) {
    lock.unlock();
    taskReady_.notify_all();
  } else {
    wakeOne(lock);
  }
  // Nobody takes a part that is walked to its end again: what it held is
  // freed here, on its reader. Left to the walk's end, one thread freed
  // every part's while the others waited (0.1 ms for 340 parts, 0.2 for
  // 763).
  if (over && part.stack.empty()) {
    Stack().swap(part.stack);
    std::vector<FileJob>().swap(part.pending);
    std::vector<FolderRef>().swap(part.retired);
  }
}

// A walk marks that it waits before it looks at what it waits for, and
// this looks at the marks after the change, so one of them sees the
// other's.
void ReaderHandOff::listingEnds() {
  --listing_;
  if (turns_.parked() > 0) {
    std::unique_lock lock = lockSoon();
    turns_.unpark();
    wakeOne(lock);
  }
  const bool taking = listingWaiters_ > 0;
  const bool waiting = folderWaiters_ > 0;
  if (!taking && !waiting) return;
  // A walk looks again under the lock: past it, each has either seen the
  // change or is waiting to be told.
  { const std::lock_guard lock(mutex_); }
  if (taking) listingEnded_.notify_all();
  if (waiting) foldersBack_.notify_all();
}

void ReaderHandOff::askFirst(const ListingsAhead& deeper) {
  if (deeper.empty()) return;
  std::unique_lock lock = lockSoon();
  auto at = lists_.begin();
  for (const auto& [index, child] : deeper) at = lists_.insert(at, child) + 1;
  wakeOne(lock);
}

// -- Walks.

void ReaderHandOff::ask(const ListingsAhead& ahead, size_t from) {
  std::unique_lock lock = lockSoon();
  for (size_t i = from; i < ahead.size(); ++i)
    lists_.push_back(ahead[i].second);
  wakeOne(lock);
}

void ReaderHandOff::handOut(Part& part) {
  std::unique_lock lock = lockSoon();
  if (inFlight_ + part.pending.size() + kBatch > filesInFlight_ &&
      inFlight_ > 0) {
    // Full: sleep until half has been read, not until the next batch is,
    // so that the walks and the readers meet seldom.
    ++fullWaiters_;
    roomForFiles_.wait(lock, [&] { return inFlight_ <= filesInFlight_ / 2; });
    --fullWaiters_;
  }
  inFlight_ += part.pending.size();
  for (FileJob& job : part.pending) jobs_.push(std::move(job));
  part.pending.clear();
  moveRetired(part);
  queued_.store(jobs_.size(), std::memory_order_relaxed);
  if (jobs_.size() >= filesInFlight_ / 2) part.enough = true;
  wakeOne(lock);
}

void ReaderHandOff::passRetired(Part& part) {
  if (part.retired.empty()) return;
  std::unique_lock lock = lockSoon();
  moveRetired(part);
  wakeOne(lock);
}

// Under the mutex. Without memory to hand them over, they are closed here:
// nothing may throw where this is called.
void ReaderHandOff::moveRetired(Part& part) noexcept {
  try {
    toRelease_.insert(toRelease_.end(),
                      std::make_move_iterator(part.retired.begin()),
                      std::make_move_iterator(part.retired.end()));
  } catch (const std::bad_alloc&) {
    // A failed insert moved none of them.
  }
  part.retired.clear();
}

// Closes, on this thread, every retired folder no reader took yet: before
// the walk waits for descriptors to come back.
void ReaderHandOff::releaseRetired(Part& part) {
  part.retired.clear();
  std::vector<FolderRef> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(toRelease_);
  }
}

Listing::State ReaderHandOff::waitForListing(Part& part,
                                             const Listing& listing) {
  if (!part.pending.empty()) handOut(part);  // keep the readers busy
  Listing::State state = Listing::State::Taken;
  std::unique_lock lock(mutex_);
  ++listingWaiters_;
  listingEnded_.wait(lock, [&] {
    state = listing.state;
    return state != Listing::State::Taken;
  });
  --listingWaiters_;
  return state;
}

void ReaderHandOff::waitForFolders(Part& part, const FolderBudget& budget) {
  releaseRetired(part);
  if (!budget.full()) return;
  if (!part.pending.empty()) handOut(part);
  std::unique_lock lock(mutex_);
  awaitFoldersBack(lock, [&] {
    return !budget.full() || (inFlight_ == 0 && listing_ == 0);
  });
}

void ReaderHandOff::drain(Part& part) {
  releaseRetired(part);
  if (!part.pending.empty()) handOut(part);
  std::unique_lock lock(mutex_);
  awaitFoldersBack(lock, [&] { return inFlight_ == 0 && listing_ == 0; });
}

}  // namespace zuvex
