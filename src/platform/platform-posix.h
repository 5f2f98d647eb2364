// What platform-posix.cc, shared by every POSIX system, leaves to the file
// of the system's own ways: platform-linux.cc on Linux,
// platform-posix-generic.cc elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuvex::platform {

// Descriptors open below `limit`, from the system's list of them where it
// keeps one (Linux), at the cost of the open ones alone; kUncounted where
// there is none to read. No descriptor to read it with means none is free.
inline constexpr size_t kUncounted = SIZE_MAX;
size_t listedOpenDescriptors(size_t limit);

// Sets up what threads started later take (their stacks' size under a
// small stack limit or a memory bound, on Linux); before any thread.
void prepareThreads();

}  // namespace zuvex::platform
