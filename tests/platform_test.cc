#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <cstring>
#include <map>
#include <string>
#ifndef __wasi__
#include <thread>
#endif
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "test_filesystem.h"
#include "tree_fixtures.h"

namespace zuvex::platform {
namespace {

// Blocks below kLargeBlock on a thread of their own, past what its
// nursery holds, from the heap and mapped, with a large one between: every
// block keeps all of its bytes to itself, and each goes back as it came.
TEST(AllocateBlock, SmallBlocksNeverOverlap) {
  const auto check = [] {
    std::vector<std::pair<char*, size_t>> blocks;
    size_t total = 0;
    for (size_t i = 0; total < 3 * kLargeBlock; ++i) {
      // 1 byte up to about 128 KiB, odd sizes among them.
      const size_t size = 1 + (i * 7919) % (128 << 10);
      char* block = allocateBlock(size);
      std::memset(block, static_cast<int>(i % 251), size);
      blocks.emplace_back(block, size);
      total += size;
      if (i == 20) blocks.emplace_back(allocateBlock(kLargeBlock), kLargeBlock);
    }
    for (size_t i = 0, n = 0; i < blocks.size(); ++i) {
      const auto [block, size] = blocks[i];
      if (size == kLargeBlock) continue;  // zeroed, not written
      for (size_t k = 0; k < size; ++k)
        ASSERT_EQ(block[k], static_cast<char>(n % 251))
            << "block " << n << " of " << size << " bytes, byte " << k;
      ++n;
    }
    for (const auto& [block, size] : blocks) freeBlock(block, size);
  };
#ifdef __wasi__
  check();  // WASI has one thread
#else
  std::thread(check).join();
#endif
}

// A block from kLargeBlock bytes comes zeroed, also where the memory of one
// written and let go is given again.
TEST(AllocateBlock, LargeBlocksComeZeroed) {
  for (size_t size : {kLargeBlock, 3 * kLargeBlock + 4096}) {
    for (int round = 0; round < 3; ++round) {
      char* block = allocateBlock(size);
      for (size_t k = 0; k < size; k += 509)
        ASSERT_EQ(block[k], 0) << size << " bytes, round " << round;
      ASSERT_EQ(block[size - 1], 0) << size << " bytes, round " << round;
      std::memset(block, 0x5a, size);
      freeBlock(block, size);
    }
  }
}

// Discarded pages lose their bytes and nothing else: the bytes around
// them in the block, in a mapping of its own and in a large block, stay, and
// the pages can be written again.
TEST(AllocateBlock, DiscardPagesLeavesTheRest) {
  for (size_t size : {size_t{96} << 10, 3 * kLargeBlock + 4096}) {
    char* block = allocateBlock(size);
    std::memset(block, 0x5a, size);
    const size_t from = 1000, length = size - 5000;
    discardPages(block + from, length);
    for (size_t k = 0; k < size; k += 97) {
      if (k < from || k >= from + length) {
        ASSERT_EQ(block[k], 0x5a) << k;
      }
    }
    ASSERT_EQ(block[from - 1], 0x5a);
    ASSERT_EQ(block[from + length], 0x5a);
    std::memset(block + from, 0x3c, length);
    for (size_t k = from; k < from + length; k += 97)
      ASSERT_EQ(block[k], 0x3c) << k;
    freeBlock(block, size);
  }
}

// A folder of more entries than the system hands over at once, names long
// and short: every entry comes once, with its kind, in any order.
TEST(ListFolder, GivesEveryEntryOnceWithItsKind) {
  const TempTree tree;
  std::map<std::string, bool> made;  // name: is a folder
  for (int i = 0; i < 300; ++i) {
    std::string name = "e" + std::to_string(i);
    if (i % 3 == 0) name += std::string(40, 'x');  // past the short form
    made[name] = i % 7 == 0;
  }
  for (const auto& [name, isFolder] : made) {
    if (isFolder)
      fs::create_directory(tree.path(name));
    else
      tree.write(name, name);
  }
  Folder folder;
  SystemError error = 0;
  ASSERT_TRUE(openRootFolder(tree.root(), folder, error)) << error;
  DirEntries entries;
  EXPECT_EQ(listFolder(folder, entries), 0u);
  std::map<std::string, bool> listed;
  for (const DirEntry& entry : entries) {
    EXPECT_TRUE(listed.emplace(entry.name, entry.isDirectory).second)
        << entry.name << " twice";
#ifdef __linux__
    EXPECT_EQ(entry.isFile, !entry.isDirectory) << entry.name;
#endif
  }
  EXPECT_EQ(listed, made);
  folder.release();
}

#ifdef __linux__
// A run confined to some processors (taskset, a container's cpuset) starts
// as many readers as it may run at once, not one per processor of the
// machine.
TEST(Platform, ProcessorCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  EXPECT_EQ(platform::processorCount(), allowed.size());
  for (size_t want : {size_t{1}, size_t{2}}) {
    if (allowed.size() <= want) continue;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (size_t i = 0; i < want; ++i) CPU_SET(allowed[i], &fewer);
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    const unsigned seen = platform::processorCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(seen, want);
  }
}

// A thread started beside its creator on one of two processors leaves for
// the other, and may then go anywhere it could before; on three its mask
// is left as it was.
TEST(Platform, AThreadLeavesItsCreatorsProcessorOfTwo) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  if (allowed.size() < 3) GTEST_SKIP() << "fewer than three processors";
  const auto confine = [](std::vector<int> cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
  };
  const int a = allowed[0], b = allowed[1], c = allowed[2];
  std::thread([&] {
    ASSERT_TRUE(confine({a}));
    ASSERT_TRUE(confine({a, b}));  // on a still: a wider mask moves none
    leaveCreatorsProcessor(a);
    EXPECT_EQ(sched_getcpu(), b);
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 2);
    EXPECT_TRUE(CPU_ISSET(a, &now) && CPU_ISSET(b, &now));
    ASSERT_TRUE(confine({a, b, c}));
    leaveCreatorsProcessor(sched_getcpu());
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 3);
  }).join();
}
#endif

}  // namespace
}  // namespace zuvex::platform
