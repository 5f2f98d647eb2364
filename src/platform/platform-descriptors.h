// Between the platform files of the systems with file descriptors (POSIX
// and WASI): what platform-descriptors.cc, which they share, gives them,
// and what it leaves to each system's own file.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace zuvex::platform {

// What `path` names, without following a final link.
PathKind examineNoFollow(const char* path, SystemError& error);

// Called before a piece of `size` bytes goes to standard output: where a
// pipe there can be made to take more at a time (Linux), it is, once a
// large piece comes. Each system defines it in a platform file of its own.
void prepareOutput(size_t size);

}  // namespace zuvex::platform
