// Threads started once and lent to one parallel task after another: the
// walk's readers, then each phase of writing the catalogue. Starting a
// thread can cost a millisecond or more (its stack, its first faults),
// and a run has several such phases.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zuvex {

class Crew {
 public:
  // The process's crew.
  static Crew& shared();

  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();

  // Starts threads until `count` tasks can run at once, the calling
  // thread's included, as far as the system allows; how many of the
  // `count` can (no more, though the crew may have more threads).
  size_t reserve(size_t count);

  // Runs task(0) ... task(count - 1) on the calling thread and the crew's,
  // each index once, handed out in order as threads come free; returns
  // when all are done. With fewer threads than tasks, some tasks run after
  // others. `task` must not throw. One run at a time: others wait.
  void run(size_t count, const std::function<void(size_t)>& task);

 private:
  void serve(uint64_t seen);
  // Between the phases of a run the calling thread works alone for a
  // tenth of a millisecond or so, and a thread woken from its sleep takes
  // as long to run again on a virtual machine: so a thread spins that long
  // before it sleeps, for the next run or for the others to end this one.
  static constexpr std::chrono::microseconds kSpinFor{100};
  // Runs the tasks left of the current run; under `lock`, but while a task
  // runs.
  void takeTasks(std::unique_lock<std::mutex>& lock);

  std::mutex runs_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(size_t)>* task_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  // Both changed under mutex_, and read without it by a thread that spins
  // before it sleeps.
  std::atomic<size_t> busy_ = 0;          // threads at the current run
  std::atomic<uint64_t> generation_ = 0;  // of runs begun
  bool stopping_ = false;
};

}  // namespace zuvex
