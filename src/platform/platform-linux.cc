// What Linux does its own way, beside what every POSIX system does alike
// (platform-posix.cc): folders listed with getdents64, open descriptors
// counted in /proc, the descriptor table grown once ahead of the threads,
// the processors of the affinity mask, the main stack's room, thread
// stacks under a small limit, and a pipe on standard output grown.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/platform-descriptors.h"
#include "platform/platform-entries.h"
#include "platform/platform-posix.h"
#include "platform/platform.h"

namespace zuvex::platform {
namespace {

EntryBatch::Type listedType(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryBatch::Type::Directory;
    case DT_REG:
      return EntryBatch::Type::File;
    case DT_CHR:
    case DT_BLK:
    case DT_FIFO:
    case DT_SOCK:
      return EntryBatch::Type::Special;
    default:
      return EntryBatch::Type::Other;
  }
}

}  // namespace

// getdents64 on the folder's own descriptor, so a folder costs its open,
// its reads and its close, and no second descriptor.
SystemError listFolder(const Folder& folder, EntrySink& sink) {
  EntryBatch entries(sink);
  // Large enough that most folders take one read, and a second to hear the
  // end; from the heap, as stacks may be small; aligned for the records.
  constexpr size_t kBuffer = 32 << 10;
  const std::unique_ptr<char[]> records(new char[kBuffer]);
  char* const buffer = records.get();
  for (;;) {
    const ssize_t got = getdents64(folder.handle_, buffer, kBuffer);
    if (got == 0) {
      entries.flush();
      return 0;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      entries.flush();
      return static_cast<SystemError>(errno);
    }
    for (ssize_t at = 0; at < got;) {
      dirent64 entry;  // the fixed part, copied out: records may not align
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      const char* name = buffer + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      unsigned char type = entry.d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(folder.handle_, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = IFTODT(st.st_mode);
      }
      entries.add(name, listedType(type));
    }
  }
}

size_t listedOpenDescriptors(size_t limit) {
  DIR* const list = opendir("/proc/self/fd");
  if (list == nullptr) return isOutOfDescriptors(errno) ? limit : kUncounted;
  const int own = dirfd(list);
  size_t open = 0;
  while (const dirent* entry = readdir(list)) {
    char* end = nullptr;
    const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd < limit &&
        static_cast<int>(fd) != own)
      ++open;
  }
  closedir(list);
  return open;
}

void reserveDescriptors(size_t count, size_t free) {
  // Linux grows the descriptor table as descriptors are opened, doubling it
  // from 64 slots, and while threads share it (the crew's, io_uring's
  // workers) each growth waits for an RCU grace period: milliseconds on a
  // virtual machine, several times a run. It never shrinks, so one
  // descriptor put where the run's last will be, and closed, grows it once,
  // before any thread: new descriptors take the lowest free numbers, and
  // the `count`th of them is below that one.
  struct rlimit limit;
  if (count == 0 || free == SIZE_MAX || getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY)
    return;
  const auto total = static_cast<size_t>(
      std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
  const size_t open = total - std::min(free, total);
  const size_t last = std::min(open + count, total) - 1;
  const int held =
      fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(last));
  if (held >= 0) ::close(held);
}

unsigned processorCount() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // What std::thread would say, without linking it into a build without
  // threads.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

int currentProcessor() { return sched_getcpu(); }

void leaveCreatorsProcessor(int creator) {
  cpu_set_t allowed;
  if (creator < 0 || sched_getcpu() != creator ||
      sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      CPU_COUNT(&allowed) != 2)
    return;
  // More processors were not seen to keep threads together, and moving
  // each cost a run about 1 ms there.
  cpu_set_t other;
  CPU_ZERO(&other);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed) && cpu != creator) CPU_SET(cpu, &other);
  // Moved once, then free again to go where the scheduler likes.
  if (sched_setaffinity(0, sizeof other, &other) == 0)
    sched_setaffinity(0, sizeof allowed, &allowed);
}

size_t mainStackRoom() {
  // The stack's top is the page the program's name ends in: the system
  // puts it last there. (The C library's own way reads a file with more
  // stack than a small limit leaves.)
  struct rlimit limit;
  // The system hands the name's address over as a number.
  const auto* name =
      reinterpret_cast<const char*>(  // NOLINT(performance-no-int-to-ptr)
          getauxval(AT_EXECFN));
  if (name == nullptr || getrlimit(RLIMIT_STACK, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY)
    return SIZE_MAX;
  const long page = sysconf(_SC_PAGESIZE);
  const auto end = reinterpret_cast<uintptr_t>(name + std::strlen(name) + 1);
  const uintptr_t top =
      (end + static_cast<uintptr_t>(page) - 1) & ~(uintptr_t(page) - 1);
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t used = top > here ? top - here : 0;
  return used < limit.rlim_cur ? static_cast<size_t>(limit.rlim_cur - used) : 0;
}

void prepareThreads() {
#if ZUVEX_THREADS
  // New threads take the stack limit for their stack's size: under a small
  // limit, give them room all the same (their stacks are mapped, not grown
  // against the limit). Under a memory bound, that room alone: a mapped
  // stack counts whole against it.
  constexpr size_t kThreadStack = 256 << 10;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 &&
        (size < kThreadStack || (memoryBounded() && size > kThreadStack)) &&
        pthread_attr_setstacksize(&attr, kThreadStack) == 0)
      pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
#endif
}

// A pipe takes 64 KiB at a time unless told otherwise: a large catalogue
// through it would wait on its reader every 64 KiB. Asked once, when a
// large piece comes; where it cannot grow, nothing changes.
void prepareOutput(size_t size) {
  constexpr size_t kDefaultPipe = 64 << 10;
  static std::atomic<bool> asked{false};
  if (size <= kDefaultPipe || asked.exchange(true, std::memory_order_relaxed))
    return;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode))
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace zuvex::platform
