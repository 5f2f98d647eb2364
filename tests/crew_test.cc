#include "threads/crew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zuvex {
namespace {

// Every index runs once, whether there are fewer tasks than threads or
// more, and however often the threads are lent again.
TEST(Crew, RunsEveryIndexOnceRunAfterRun) {
  Crew crew;
  crew.reserve(4);
  for (int round = 0; round < 50; ++round) {
    for (size_t count : {size_t{1}, size_t{3}, size_t{4}, size_t{9}}) {
      std::vector<std::atomic<int>> runs(count);
      crew.run(count, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(runs[i].load(), 1) << "round " << round << ", task " << i;
    }
  }
}

// The tasks of a run wait on each other (the walk's readers, the writer
// and the renderers): with threads enough, they run at once. Each waits
// until all four have been in at one time, within a bound that only a
// crew running them in turn reaches, and counts whether they were. (Not
// with std::latch: MinGW's libstdc++ 12 can lose its wakeup and hang.)
TEST(Crew, TasksOfARunRunAtOnce) {
  constexpr size_t kTasks = 4;
  Crew crew;
  if (crew.reserve(kTasks) < kTasks) GTEST_SKIP() << "no threads to be had";
  for (int round = 0; round < 20; ++round) {
    std::mutex mutex;
    std::condition_variable arrived;
    size_t running = 0, most = 0, metAll = 0;
    bool gaveUp = false;
    crew.run(kTasks, [&](size_t) {
      std::unique_lock lock(mutex);
      most = std::max(most, ++running);
      arrived.notify_all();
      // One that gives up lets the others go at once: a crew that runs
      // the tasks in turn fails after one bound, not one a task.
      if (!arrived.wait_for(lock, std::chrono::seconds(30),
                            [&] { return most == kTasks || gaveUp; }))
        gaveUp = true;
      if (most == kTasks) ++metAll;
      --running;
    });
    ASSERT_EQ(metAll, kTasks) << "round " << round << ": at most " << most
                              << " of " << kTasks << " tasks ran at once";
  }
}

}  // namespace
}  // namespace zuvex
