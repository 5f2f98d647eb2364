/*
 * Runs indexed tasks on the calling thread and on threads kept between runs. run() publishes the
 * task under mutex_ and raises generation_, by which threads in serve() tell a new run from the
 * last they joined. They claim indexes through takeTasks(), and run() returns once busy_, the
 * count of threads taking part, is zero.
 */
#include "threads/crew.h"

#include <algorithm>
#include <system_error>

#include "platform/platform.h"
#include "threads/spin-pause.h"

namespace zuvex {

Crew& Crew::shared() {
  static Crew crew;
  return crew;
}

Crew::~Crew() {
  {
    // Set under the mutex so that a thread between testing its condition and sleeping cannot miss
    // the wake-up.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

size_t Crew::reserve(size_t count) {
  const std::lock_guard lock(mutex_);
  try {
    // A thread joins the runs begun after the one current at its start.
    const int creator = platform::currentProcessor();
    while (threads_.size() + 1 < count)
      threads_.emplace_back([this, seen = generation_.load(), creator] {
        platform::leaveCreatorsProcessor(creator);
        serve(seen);
      });
  } catch (const std::system_error&) {
    // Fewer threads still do every task.
  }
  // The caller counts as one: with two threads started of the three that a count of 4 needs, this
  // gives 3.
  return std::min(threads_.size() + 1, count);
}

void Crew::run(size_t count, const std::function<void(size_t)>& task) {
  const std::lock_guard one(runs_);
  // Called before mutex_ is taken, as reserve() locks it itself.
  reserve(count);
  std::unique_lock lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  ++generation_;
  if (count > 1) start_.notify_all();
  ++busy_;
  takeTasks(lock);
  if (--busy_ > 0) {
    lock.unlock();
    spinUntil([this] { return busy_.load(std::memory_order_acquire) == 0; },
              kSpinFor);
    lock.lock();
  }
  // Checked again under the lock: a late thread may have raised busy_ since the spin ended.
  done_.wait(lock, [this] { return busy_ == 0; });
  task_ = nullptr;
  // A thread that wakes only now finds no index below zero, so it never touches the null task_.
  count_ = 0;
}

void Crew::takeTasks(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const size_t index = next_++;
    const std::function<void(size_t)>& task = *task_;
    lock.unlock();
    task(index);
    lock.lock();
  }
}

void Crew::serve(uint64_t seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && generation_ == seen) {
      lock.unlock();
      spinUntil(
          [&] { return generation_.load(std::memory_order_acquire) != seen; },
          kSpinFor);
      lock.lock();
    }
    start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    ++busy_;
    takeTasks(lock);
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace zuvex
