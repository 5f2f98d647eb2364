#include "crew.h"

#include <gtest/gtest.h>

#include <atomic>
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
// and the renderers): with threads enough, they run at once. (Not with
// std::latch: MinGW's libstdc++ 12 can lose its wakeup and hang.)
TEST(Crew, TasksOfARunRunAtOnce) {
  Crew crew;
  if (crew.reserve(4) < 4) GTEST_SKIP() << "no threads to be had";
  for (int round = 0; round < 20; ++round) {
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    crew.run(4, [&](size_t) {
      std::unique_lock lock(mutex);
      if (++waiting == 4) arrived.notify_all();
      arrived.wait(lock, [&] { return waiting == 4; });
    });
  }
}

}  // namespace
}  // namespace zuvex
