// The rules both walks follow: the folder budget and the descriptor limit
// asked for, the paths shown in messages, and which failures end the run.
// The walks are held to each other elsewhere (walk_against_serial_test.cc);
// these are the answers they both take.
#include "walk/walk-policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#endif
#if !defined(_WIN32) && !defined(__wasi__)
#include <sys/resource.h>
#endif

#include "platform/platform.h"

namespace zuvex {
namespace {

struct BudgetCase {
  const char* name;
  size_t free;
  size_t folders;
};

class FolderBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(FolderBudgetTest, IsAShareOfTheFreeWithinBounds) {
  EXPECT_EQ(walkFolderBudget(GetParam().free), GetParam().folders);
}

const BudgetCase kBudgetCases[] = {
    {"NoneFree", 0, 2},
    {"FewFree", 11, 2},
    {"AQuarter", 100, 25},
    {"JustShortOfTheMost", 2047, 511},
    {"TheMost", 2048, 512},
    {"ManyFree", 1'000'000, 512},
    {"Unbounded", SIZE_MAX, SIZE_MAX},
};

INSTANTIATE_TEST_SUITE_P(Cases, FolderBudgetTest,
                         testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return info.param.name; });

// The limit a run asks for leaves the whole budget free even with half of
// it inherited, and the system grants it where the hard limit allows,
// never lowering a higher one: a smaller raise, or a larger budget, would
// leave runs with fewer folders than the budget says.
TEST(FolderBudget, TheLimitAskedForHoldsTheWholeBudget) {
  EXPECT_EQ(walkFolderBudget(kDescriptorsWanted / 2), kMostFolders);
#if !defined(_WIN32) && !defined(__wasi__)
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto soft = [] {
    struct rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  };
  const rlim_t wanted = kDescriptorsWanted;
  struct rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  platform::raiseDescriptorLimit(kDescriptorsWanted);
  const rlim_t raised = soft();
  const size_t folders = walkFolderBudget(platform::freeDescriptors());
  struct rlimit high = saved;
  high.rlim_cur = saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &high), 0);
  platform::raiseDescriptorLimit(kDescriptorsWanted);
  const rlim_t kept = soft();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(raised, std::min(saved.rlim_max, wanted));
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max >= wanted) {
    EXPECT_EQ(folders, kMostFolders);
  }
  EXPECT_EQ(kept, saved.rlim_max);
#endif
}

struct PathCase {
  const char* name;
  const char* dir;
  const char* file;
  const char* path;
};

class FilePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(FilePathTest, JoinsWithOneSeparator) {
  EXPECT_EQ(filePath(GetParam().dir, GetParam().file), GetParam().path);
}

const PathCase kPathCases[] = {
    {"InAFolder", "site/pages", "a.html", "site/pages/a.html"},
    {"RootEndsInSlash", "site/", "a.html", "site/a.html"},
    {"SystemRoot", "/", "a.html", "/a.html"},
    {"RootWrittenWithBackslashes", "C:\\site\\", "a.html", "C:\\site\\a.html"},
    {"RootGivenAsTheFile", "site/a.html", "", "site/a.html"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FilePathTest, testing::ValuesIn(kPathCases),
                         [](const auto& info) { return info.param.name; });

// Errors by what they say, in each system's numbers.
enum class Said {
  Nothing,
  NoDescriptors,
  TableFull,
  NoMemory,
  Denied,
  Gone,
  TooLong
};

platform::SystemError errorFor(Said said) {
  switch (said) {
    case Said::Nothing:
      return 0;
    case Said::NoMemory:
      return platform::outOfMemoryError();
#ifdef _WIN32
    case Said::NoDescriptors:
    case Said::TableFull:
      return ERROR_TOO_MANY_OPEN_FILES;
    case Said::Denied:
      return ERROR_ACCESS_DENIED;
    case Said::Gone:
      return ERROR_FILE_NOT_FOUND;
    case Said::TooLong:
      return ERROR_FILENAME_EXCED_RANGE;
#else
    case Said::NoDescriptors:
      return EMFILE;
    case Said::TableFull:
      return ENFILE;
    case Said::Denied:
      return EACCES;
    case Said::Gone:
      return ENOENT;
    case Said::TooLong:
      return ENAMETOOLONG;
#endif
  }
  return 0;
}

// Only WASI under Node opens by the host's full path, whose length is
// bounded: elsewhere a name too long is the entry's own, passed over.
#ifdef __wasi__
constexpr bool kBeyondReach = true;
#else
constexpr bool kBeyondReach = false;
#endif

struct FailureCase {
  const char* name;
  WalkStep step;
  Said said;
  bool ends;
};

class EndsWalkTest : public testing::TestWithParam<FailureCase> {};

TEST_P(EndsWalkTest, EndsTheRunOrPassesOver) {
  EXPECT_EQ(endsWalk(GetParam().step, errorFor(GetParam().said)),
            GetParam().ends);
}

const FailureCase kFailureCases[] = {
    // The root read in part would give a wrong catalogue.
    {"RootGone", WalkStep::Root, Said::Gone, true},
    {"RootDenied", WalkStep::Root, Said::Denied, true},
    {"RootNotARegularFile", WalkStep::Root, Said::Nothing, false},
    // Below it, what cannot be read is passed over; what says nothing of
    // the entry itself ends the run.
    {"FolderDenied", WalkStep::Folder, Said::Denied, false},
    {"FolderGoneMeanwhile", WalkStep::Folder, Said::Gone, false},
    {"FolderWithoutDescriptors", WalkStep::Folder, Said::NoDescriptors, true},
    {"FolderWithTheTableFull", WalkStep::Folder, Said::TableFull, true},
    {"FolderBeyondReach", WalkStep::Folder, Said::TooLong, kBeyondReach},
    // The kernel's lack of memory says nothing of the folder: passed
    // over, what it holds would be missing from a run that succeeds.
    {"FolderWithoutMemory", WalkStep::Folder, Said::NoMemory, true},
    {"ListingWhole", WalkStep::Listing, Said::Nothing, false},
    {"ListingDenied", WalkStep::Listing, Said::Denied, false},
    {"ListingWithoutDescriptors", WalkStep::Listing, Said::NoDescriptors, true},
    {"ListingWithoutMemory", WalkStep::Listing, Said::NoMemory, true},
    {"ListingBeyondReach", WalkStep::Listing, Said::TooLong, kBeyondReach},
    {"FileNotARegularFile", WalkStep::File, Said::Nothing, false},
    {"FileDenied", WalkStep::File, Said::Denied, false},
    {"FileGoneMeanwhile", WalkStep::File, Said::Gone, false},
    {"FileWithoutDescriptors", WalkStep::File, Said::NoDescriptors, true},
    {"FileWithoutMemory", WalkStep::File, Said::NoMemory, true},
    {"FileBeyondReach", WalkStep::File, Said::TooLong, kBeyondReach},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndsWalkTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zuvex
