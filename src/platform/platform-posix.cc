// POSIX systems: what they all do alike beyond the descriptor-level calls
// (platform-descriptors.cc). What one system does its own way is in its
// own file (see platform-posix.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/asan.h"
#include "platform/platform-descriptors.h"
#include "platform/platform-posix.h"
#include "platform/platform.h"

namespace zuvex::platform {

std::vector<std::string> commandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

bool memoryBounded() {
  struct rlimit limit;
  const auto finite = [&limit] { return limit.rlim_cur != RLIM_INFINITY; };
  return (getrlimit(RLIMIT_AS, &limit) == 0 && finite()) ||
         (getrlimit(RLIMIT_DATA, &limit) == 0 && finite());
}

void prepareProcess() {
  // A closed pipe, or output past the file-size limit, must fail the
  // write, not kill the process unannounced.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  prepareThreads();
#ifdef __GLIBC__
  if (memoryBounded()) {
    // Each thread's own arena reserves 64 MiB of address space, and a
    // thread that finds no room for one shares another's: one arena for
    // all, whatever the bound.
    mallopt(M_ARENA_MAX, 1);
  } else {
    // Threads free what others allocated, and the allocator would hand
    // each arena's free top back to the system and large blocks too, only
    // to map them again: every mapping change stops the page faults of
    // all threads while it lasts, and fresh pages cost a fault each. Keep
    // them.
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  }
#endif
  // A closed standard descriptor would be handed to the first file opened,
  // and output meant for it could land there. Hold the slot with a
  // read-only descriptor, so writes to it fail as they would have.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
  }
}

std::string describeError(SystemError error) {
  return std::strerror(static_cast<int>(error));
}

PathKind examinePath(const std::string& path, SystemError& error) {
  return examineNoFollow(path.c_str(), error);
}

void Folder::release() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

bool openRootFolder(const std::string& path, Folder& folder,
                    SystemError& error) {
  folder.release();
  folder.handle_ = ::open(path.c_str(), kFolderFlags);
  if (folder.handle_ >= 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

bool openFolderIn(const Folder& parent, const std::string& name, Folder& folder,
                  SystemError& error) {
  folder.release();
  folder.handle_ = ::openat(parent.handle_, name.c_str(), kFolderFlags);
  if (folder.handle_ >= 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

namespace {

// Non-blocking open: a FIFO without a writer must not stall the run. The
// type is checked on what was opened, so a swap after a check cannot slip a
// device or FIFO in.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

bool File::openIn(const Folder& folder, const std::string& name,
                  SystemError& error) {
  close();
  error = 0;
  handle_ = ::openat(folder.handle_, name.c_str(), kFileFlags);
  if (handle_ < 0) {
    error = static_cast<SystemError>(errno);
    return false;
  }
  return keepRegular(error);
}

bool File::open(const std::string& path, SystemError& error) {
  Folder here;
  here.handle_ = AT_FDCWD;
  const bool opened = openIn(here, path, error);
  here.handle_ = -1;  // not ours to close
  return opened;
}

namespace {

// From this size a block is a mapping of its own: its pages come in as
// they are touched, and go back to the system when it is freed, where the
// heap would keep them. Below it, the heap's pages serve many blocks.
constexpr size_t kMappedFrom = 64 << 10;

// Each thread's first small blocks come from a region of its own, its
// nursery, handed out from one mapping of them all. Taken from the heap
// and mapped one by one, a reader's ring buffers, first arena blocks,
// index and member list would each be a call to map and one to unmap,
// and every unmapping while threads run interrupts every processor they
// ran on. Its blocks are never reused: a thread's waste is one nursery at
// most, and only the pages it touched.
constexpr size_t kNurseries = 16;
constexpr size_t kNursery = kLargeBlock;

// `size` bytes of fresh pages; null when there is no room.
char* mapPages(size_t size) {
  void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : static_cast<char*>(at);
}

// Null under a memory bound (see memoryBounded).
char* nurseries() {
  static char* const first = [] {
    if (memoryBounded()) return static_cast<char*>(nullptr);
    char* const all = mapPages(kNurseries * kNursery);
    if (all != nullptr) poison(all, kNurseries * kNursery);
    return all;
  }();
  return first;
}

std::atomic<size_t> nurseriesTaken{0};

// The calling thread's nursery: what is left of it. Plain values, as a
// thread-local with a destructor could end the process when memory runs
// out (see threads/cached-allocator.h).
struct Nursery {
  char* free = nullptr;
  size_t left = 0;
  bool asked = false;  // for one already, whether or not there was one
};
thread_local Nursery nursery;

// `size` bytes from the calling thread's nursery, or null when it has no
// room for them.
char* fromNursery(size_t size) {
  Nursery& mine = nursery;
  if (!mine.asked) {
    mine.asked = true;
    const size_t index = nurseriesTaken.fetch_add(1, std::memory_order_relaxed);
    if (index < kNurseries && nurseries() != nullptr) {
      mine.free = nurseries() + index * kNursery;
      mine.left = kNursery;
    }
  }
  const size_t room = (std::max<size_t>(size, 1) + 63) & ~size_t{63};
  if (room > mine.left) return nullptr;
  char* const block = mine.free;
  mine.free += room;
  mine.left -= room;
  unpoison(block, size);
  return block;
}

bool inNursery(const char* block) {
  const char* const first = nurseries();
  return first != nullptr && block >= first &&
         block < first + kNurseries * kNursery;
}

}  // namespace

char* allocateBlock(size_t size) {
  if (size < kLargeBlock) {
    if (char* block = fromNursery(size)) return block;
  }
  char* const block = size < kMappedFrom ? static_cast<char*>(std::malloc(size))
                                         : mapPages(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void freeBlock(char* block, size_t size) {
  if (block == nullptr) return;
  if (size < kLargeBlock && inNursery(block))
    poison(block, size);  // never reused, so a use after this is caught
  else if (size < kMappedFrom)
    std::free(block);
  else
    munmap(block, size);
}

void populatePages(char* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
  madvise(block, size, MADV_POPULATE_WRITE);  // Linux 5.14; else faults
#else
  (void)block;
  (void)size;
#endif
}

void discardPages(char* from, size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t lead = (page - reinterpret_cast<uintptr_t>(from) % page) % page;
  if (size <= lead) return;
  const size_t whole = (size - lead) / page * page;
  if (whole > 0) madvise(from + lead, whole, MADV_DONTNEED);
}

namespace {

// Descriptors open below `limit`, by asking about every one of them, a
// poll over a slice of them at a time: where the system lists none.
size_t polledOpenDescriptors(size_t limit) {
  constexpr size_t kSlice = 128;  // a small frame: stacks may be small
  pollfd fds[kSlice];
  size_t open = 0;
  for (size_t first = 0; first < limit; first += kSlice) {
    const size_t count = std::min(kSlice, limit - first);
    for (size_t i = 0; i < count; ++i)
      fds[i] = {static_cast<int>(first + i), 0, 0};
    if (poll(fds, count, 0) < 0) return limit;  // none counted as free
    for (size_t i = 0; i < count; ++i)
      if ((fds[i].revents & POLLNVAL) == 0) ++open;
  }
  return open;
}

}  // namespace

void raiseDescriptorLimit(size_t wanted) {
  struct rlimit limit;
  const auto want = static_cast<rlim_t>(wanted);
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < want &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min(limit.rlim_max, want);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

size_t freeDescriptors() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return SIZE_MAX;
  // New descriptors take the lowest free numbers below the limit, wherever
  // the inherited ones sit.
  const auto total = static_cast<size_t>(
      std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
  size_t open = listedOpenDescriptors(total);
  if (open == kUncounted) open = polledOpenDescriptors(total);
  return total - std::min(open, total);
}

// Folders are opened by name from their parents: any depth is reached.
bool isBeyondReach(SystemError) { return false; }

}  // namespace zuvex::platform
