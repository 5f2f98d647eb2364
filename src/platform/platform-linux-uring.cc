// Batched reads on Linux, through io_uring. Where an open can refuse
// anything but a regular file (Linux 7.2), a batch is one submission of a
// chain a file on the ring's own descriptors: open, read, read on to the
// end; the file stays there, for reading on past the head, until the next
// batch's open replaces it. Elsewhere a batch's files are opened by one
// submission into the process's descriptors, their types checked on what was
// opened (nothing else is read), and the regular ones read and every one closed
// by a second. Either way a batch costs one or two system calls, not four
// a file, and only a regular file is ever read.
#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "platform/platform.h"

namespace zuvex::platform {

struct FileBatch::State {
  io_uring ring;
  bool live = false;        // set up, and not given up on
  bool abandoned = false;   // given up on with steps perhaps still running
  bool chained = false;     // a batch is one submission of chains
  bool registered = false;  // the ring has a descriptor for each file
  char* buffers = nullptr;
  char past[FileBatch::kMaxFiles] = {};  // each head's next byte, unused
};

namespace {

constexpr size_t kBuffers = FileBatch::kMaxFiles * FileBatch::kHead;

// Non-blocking, and no final link followed: a name listed as a regular file
// that became a link or a FIFO meanwhile is left to File, which checks what
// it opened.
constexpr int kOpenFlags =
    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

// An open that refuses anything but a regular file with EFTYPE, before any
// driver's open runs; a kernel without it refuses the flag (EINVAL). Linux
// 7.2; the headers have neither yet.
constexpr uint64_t kOpenRegular = uint64_t{1} << 32;
#ifdef EFTYPE
constexpr int kNotRegular = EFTYPE;
#else
constexpr int kNotRegular = 134;
#endif

// A chain's open: the ring's own descriptors take no O_CLOEXEC (refused
// with EINVAL), having nothing to pass on to a program run.
constexpr uint64_t kChainFlags =
    static_cast<uint64_t>(kOpenFlags & ~O_CLOEXEC) | kOpenRegular;

enum Step : uint64_t { kOpen, kRead, kPast, kClose, kSteps };

// A chain's steps: those before the close, which it has not.
constexpr int kChainSteps = kClose;

// A chain's steps for every file of a full batch fit the ring, as do the
// two submissions' (an open, then a read and a close a file).
constexpr unsigned kEntries = kSteps * FileBatch::kMaxFiles;

// A read on past a head, alone in the ring.
constexpr uint64_t kReadOn = ~uint64_t{0};

uint64_t tag(size_t file, Step step) { return file * kSteps + step; }

// Whether opens here can refuse what is not a regular file: asked once, of
// "/", which such an open refuses and an older kernel refuses the flag for,
// so that no descriptor is made either way. A filter that refuses the call
// (seccomp) answers anything but EFTYPE: not known.
bool opensRefuseIrregular() {
  static const bool known = [] {
    open_how how{};
    how.flags = O_RDONLY | kOpenRegular;
    const long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd >= 0) syscall(SYS_close, fd);
    return fd < 0 && errno == kNotRegular;
  }();
  return known;
}

// A ring a batch on this thread is done with, kept for the next one here:
// taking a ring down (two unmappings and the ring's own teardown) while
// other threads run cost a reader's run about 0.6 ms on 15 cores, each
// unmapping an interrupt of every processor. Taken down with the process,
// which for the crew's threads is when they end. Plain values: a
// thread-local with a destructor is registered when first used, and where
// memory has run out by then the C library ends the process.
struct SpareRing {
  io_uring ring;
  bool held;
  bool registered;
};

thread_local SpareRing spareRing;

// Rings kept as spares on the threads (some perhaps ended since): each
// serves its thread's next batch, so none is set up ahead for it.
std::atomic<size_t> sparesHeld = 0;

// Sets up `ring` for batches: completions run when the thread waits, not by
// interrupting it, and only one thread submits, both where the kernel knows
// them (5.19 and 6.0); `disabled` leaves it for the thread that enables it
// to be that one. A chain opens file i of its batch into the ring's
// descriptor i, made empty here; without them, two submissions a batch.
// False when the system refuses rings.
bool setUpRing(io_uring* ring, bool disabled, bool& registered) {
  io_uring_params params{};
  params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER |
                 (disabled ? IORING_SETUP_R_DISABLED : 0u);
  int setup = io_uring_queue_init_params(kEntries, ring, &params);
  if (setup == -EINVAL) {
    params = {};
    setup = io_uring_queue_init_params(kEntries, ring, &params);
  }
  if (setup != 0) return false;  // ENOSYS, EPERM (seccomp, sysctl), ...
  registered = io_uring_register_files_sparse(ring, FileBatch::kMaxFiles) == 0;
  return true;
}

// Rings set up on one thread for the readers' threads to take: set up at
// once on 15 threads of the EPYC guest, each took 0.2–1.5 ms (what the
// kernel does for a new ring does not go on side by side), against 20 µs
// one after another. Filled while no reader takes, taken with `next`.
struct RingPool {
  struct Pooled {
    io_uring ring;
    bool registered;
    bool disabled;
  };
  Pooled rings[16];  // a walk's readers at most
  size_t filled = 0;
  std::atomic<size_t> next = 0;
  ~RingPool() {
    for (size_t i = next; i < filled; ++i) io_uring_queue_exit(&rings[i].ring);
  }
};

RingPool ringPool;

// A ring of the pool for this thread, enabled for it to submit; false when
// none is left.
bool takePooled(io_uring& ring, bool& registered) {
  for (;;) {
    const size_t i = ringPool.next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= ringPool.filled) return false;
    RingPool::Pooled& pooled = ringPool.rings[i];
    if (!pooled.disabled || io_uring_enable_rings(&pooled.ring) == 0) {
      ring = pooled.ring;
      registered = pooled.registered;
      return true;
    }
    io_uring_queue_exit(&pooled.ring);
  }
}

}  // namespace

void FileBatch::prepare(size_t count) {
  RingPool& pool = ringPool;
  // What the last walk left untaken first.
  const size_t from = std::min(pool.next.load(), pool.filled);
  std::move(pool.rings + from, pool.rings + pool.filled, pool.rings);
  pool.filled -= from;
  pool.next = 0;
  const size_t spares = sparesHeld;
  count = std::min(count - std::min(count, spares), std::size(pool.rings));
  while (pool.filled < count) {
    RingPool::Pooled& pooled = pool.rings[pool.filled];
    pooled.disabled = true;
    if (!setUpRing(&pooled.ring, true, pooled.registered)) return;
    // A kernel that knew no flags set it up enabled, for any thread.
    pooled.disabled = (pooled.ring.flags & IORING_SETUP_R_DISABLED) != 0;
    ++pool.filled;
  }
}

FileBatch::FileBatch() = default;

FileBatch::~FileBatch() {
  if (state_ == nullptr || state_->abandoned) return;
  if (state_->live && !spareRing.held) {
    spareRing.ring = state_->ring;
    spareRing.registered = state_->registered;
    spareRing.held = true;
    ++sparesHeld;
  } else if (state_->live) {
    io_uring_queue_exit(&state_->ring);
  }
  freeBlock(state_->buffers, kBuffers);
  delete state_;
}

bool FileBatch::start() {
  state_ = new State;
  state_->buffers = allocateBlock(kBuffers);
  if (spareRing.held) {
    // Chains again, should the last walk have been refused them.
    state_->ring = spareRing.ring;
    state_->registered = spareRing.registered;
    state_->chained = opensRefuseIrregular() && state_->registered;
    state_->live = true;
    spareRing.held = false;
    --sparesHeld;
    return true;
  }
  if (!takePooled(state_->ring, state_->registered) &&
      !setUpRing(&state_->ring, false, state_->registered))
    return false;
  state_->live = true;
  state_->chained = opensRefuseIrregular() && state_->registered;
  return true;
}

bool FileBatch::ready() const { return state_ != nullptr && state_->live; }

namespace {

using Request = FileBatch::Request;
using Result = FileBatch::Result;

// What came back for a batch.
struct Completions {
  bool whole = false;    // every step of every file came back
  bool refused = false;  // a step the kernel or file system cannot do
  int opens[FileBatch::kMaxFiles] = {};
  int heads[FileBatch::kMaxFiles] = {};
  int pasts[FileBatch::kMaxFiles] = {};
};

// Submits what is queued, `expected` steps, and waits for all of them.
void complete(io_uring* ring, int expected, Completions& done) {
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(ring, static_cast<unsigned>(expected));
  } while (submitted == -EINTR);
  done.whole = submitted == expected;
  for (int seen = 0; seen < submitted; ++seen) {
    io_uring_cqe* cqe;
    int waited;
    do {
      waited = io_uring_wait_cqe(ring, &cqe);
    } while (waited == -EINTR);
    if (waited != 0) {
      done.whole = false;
      break;
    }
    const size_t i = cqe->user_data / kSteps;
    const int res = cqe->res;
    switch (cqe->user_data % kSteps) {
      case kOpen:
        done.opens[i] = res;
        done.refused |= res == -EINVAL;
        break;
      case kRead:
        done.heads[i] = res;
        done.refused |= res == -EOPNOTSUPP || res == -EINVAL;
        break;
      case kPast:
        done.pasts[i] = res;
        break;
    }
    io_uring_cqe_seen(ring, cqe);
  }
}

// How a batch went.
enum class Outcome {
  Read,     // what could be read was
  Refused,  // every file refused a step: this way does not work here
  Lost,     // steps may still be running: the ring is not to be trusted
};

// Queues a read of `size` bytes of the ring's descriptor `slot` into `to`,
// from where the descriptor stands, without waiting (see queueRead). A
// hard link after it goes on whatever it gives.
io_uring_sqe* queueSlotRead(io_uring* ring, unsigned slot, char* to,
                            unsigned size, uint64_t tag) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_read(sqe, static_cast<int>(slot), to, size, ~uint64_t{0});
  sqe->rw_flags = RWF_NOWAIT;
  sqe->flags |= IOSQE_FIXED_FILE;
  sqe->user_data = tag;
  return sqe;
}

// Queues file `i`'s chain on the ring's descriptor `i`: its open, which
// refuses anything but a regular file and cancels the rest when it fails;
// its head; and one byte more from where the head stopped, which comes
// back 0 only at the end. No close: the open replaces what the descriptor
// held, and a file past its head is read on from there.
void queueChain(io_uring* ring, int dir, const char* name, size_t i, char* head,
                char* past) {
  static const open_how how{kChainFlags, 0, 0};  // read as it is submitted
  const auto slot = static_cast<unsigned>(i);
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_openat2_direct(sqe, dir, name, const_cast<open_how*>(&how),
                               slot);
  sqe->flags |= IOSQE_IO_LINK;
  sqe->user_data = tag(i, kOpen);
  queueSlotRead(ring, slot, head, FileBatch::kHead, tag(i, kRead))->flags |=
      IOSQE_IO_HARDLINK;
  queueSlotRead(ring, slot, past, 1, tag(i, kPast));
}

// A batch in one submission of chains.
Outcome readChained(io_uring* ring, char* buffers, char* past,
                    const Request* requests, const int* dirs, size_t count,
                    Result* results) {
  for (size_t i = 0; i < count; ++i)
    queueChain(ring, dirs[i], requests[i].name, i,
               buffers + i * FileBatch::kHead, past + i);
  Completions done;
  complete(ring, static_cast<int>(kChainSteps * count), done);
  if (!done.whole) return Outcome::Lost;
  bool anyRead = false;
  for (size_t i = 0; i < count; ++i) {
    const int head = done.heads[i];
    if (done.opens[i] < 0 || head < 0) continue;
    // Nothing past the head: the end. Anything else (more, or a next byte
    // not in memory) goes on in File.
    const bool whole = done.pasts[i] == 0;
    if (!whole && head == 0) continue;
    anyRead = true;
    results[i].head = {buffers + i * FileBatch::kHead,
                       static_cast<size_t>(head)};
    results[i].kind = whole ? Result::Kind::Whole : Result::Kind::Head;
  }
  return done.refused && !anyRead ? Outcome::Refused : Outcome::Read;
}

// Queues file `i`'s open, into a descriptor of the process: its type can
// only be checked on a descriptor, and must be before anything is read.
void queueOpen(io_uring* ring, int dir, const char* name, size_t i) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_openat(sqe, dir, name, kOpenFlags, 0);
  sqe->user_data = tag(i, kOpen);
}

// The size of `fd` when it is a regular file; -1 for anything else, and
// for what cannot be examined, which is closed unread too. The system call
// itself: the ring made the descriptor where no library saw it, and one
// that tracks descriptors (ThreadSanitizer's) would take it for another.
int64_t regularSize(int fd) {
  struct stat st;
  if (syscall(SYS_fstat, fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Queues the read of the head of the open regular file `fd`, file `i`,
// into `head`, and then its close. RWF_NOWAIT: what is not in memory comes
// back EAGAIN, or stops short where the cache does, instead of the ring
// waiting on it. A hard link: the close follows a short or failed read.
void queueRead(io_uring* ring, int fd, size_t i, char* head) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_read(sqe, fd, head, FileBatch::kHead, 0);
  sqe->rw_flags = RWF_NOWAIT;
  sqe->flags |= IOSQE_IO_HARDLINK;
  sqe->user_data = tag(i, kRead);
}

void queueClose(io_uring* ring, int fd, size_t i) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_close(sqe, fd);
  sqe->user_data = tag(i, kClose);
}

// A batch in two submissions, the types checked between them.
Outcome readInTwo(io_uring* ring, char* buffers, const Request* requests,
                  const int* dirs, size_t count, Result* results) {
  Completions done;
  for (size_t i = 0; i < count; ++i)
    queueOpen(ring, dirs[i], requests[i].name, i);
  complete(ring, static_cast<int>(count), done);
  if (!done.whole) return Outcome::Lost;
  int steps = 0;
  int64_t sizes[FileBatch::kMaxFiles];  // a regular file's, or -1: unread
  for (size_t i = 0; i < count; ++i) {
    sizes[i] = -1;
    const int fd = done.opens[i];
    if (fd < 0) continue;
    sizes[i] = regularSize(fd);
    if (sizes[i] >= 0) {
      queueRead(ring, fd, i, buffers + i * FileBatch::kHead);
      ++steps;
    }
    queueClose(ring, fd, i);
    ++steps;
  }
  if (steps > 0) complete(ring, steps, done);
  if (!done.whole) return Outcome::Lost;
  bool anyRead = false;
  for (size_t i = 0; i < count; ++i) {
    const int head = done.heads[i];
    if (sizes[i] < 0 || head < 0 || (head == 0 && sizes[i] != 0)) continue;
    anyRead = true;
    results[i].head = {buffers + i * FileBatch::kHead,
                       static_cast<size_t>(head)};
    // The size it had when opened, reached: the end, as for File. Anything
    // else (a longer file, or a head the cache cut short) goes on there.
    const bool whole = head == sizes[i];
    results[i].kind = whole ? Result::Kind::Whole : Result::Kind::Head;
  }
  return done.refused && !anyRead ? Outcome::Refused : Outcome::Read;
}

}  // namespace

void FileBatch::read(const Request* requests, size_t count, Result* results) {
  for (size_t i = 0; i < count; ++i) {
    results[i] = {};
    results[i].request = i;
  }
  if (!ready() || count == 0) return;
  State& r = *state_;
  int dirs[kMaxFiles];
  for (size_t i = 0; i < count; ++i) dirs[i] = requests[i].folder->handle_;
  const Outcome outcome =
      r.chained ? readChained(&r.ring, r.buffers, r.past, requests, dirs, count,
                              results)
                : readInTwo(&r.ring, r.buffers, requests, dirs, count, results);
  switch (outcome) {
    case Outcome::Read:
      break;
    case Outcome::Lost:
      // Steps may still be queued or in flight, and their completions would
      // be taken for a later batch's: trust none of this one and use the
      // ring no more. Left as it is, since reads may still land in buffers.
      r.live = false;
      r.abandoned = true;
      break;
    case Outcome::Refused:
      // A file system that cannot read without waiting, or a kernel without
      // these steps, refuses every file: chains give way to two submissions,
      // and where those are refused too, File alone is cheaper.
      if (r.chained) {
        r.chained = false;
      } else {
        io_uring_queue_exit(&r.ring);
        r.live = false;
      }
      break;
  }
}

// Only a chain leaves its file open, on the ring's descriptor of its request.
bool FileBatch::goOn(const Result& result, File& file) {
  if (result.kind != Result::Kind::Head || !ready() || !state_->chained)
    return false;
  file.close();
  file.batch_ = this;
  file.request_ = result.request;
  file.offset_ = result.head.size();
  file.size_ = File::kUnknownSize;
  return true;
}

// From `offset`, as a read of its own: the batch's others are done.
size_t FileBatch::readOn(size_t request, uint64_t offset, char* to, size_t size,
                         SystemError& error) {
  State& r = *state_;
  io_uring_sqe* sqe = r.live ? io_uring_get_sqe(&r.ring) : nullptr;
  if (sqe == nullptr) {
    error = EIO;
    return 0;
  }
  io_uring_prep_read(sqe, static_cast<int>(request), to,
                     static_cast<unsigned>(std::min<size_t>(size, 1u << 30)),
                     offset);
  sqe->flags |= IOSQE_FIXED_FILE;
  sqe->user_data = kReadOn;
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(&r.ring, 1);
  } while (submitted == -EINTR);
  io_uring_cqe* cqe = nullptr;
  int waited = submitted == 1 ? -EINTR : -EIO;
  while (waited == -EINTR) waited = io_uring_wait_cqe(&r.ring, &cqe);
  if (waited != 0) {
    // The read may still land: as for a batch lost, the ring is done.
    r.live = false;
    r.abandoned = true;
    error = EIO;
    return 0;
  }
  const int got = cqe->res;
  io_uring_cqe_seen(&r.ring, cqe);
  if (got >= 0) return static_cast<size_t>(got);
  error = -got;
  return 0;
}

}  // namespace zuvex::platform
