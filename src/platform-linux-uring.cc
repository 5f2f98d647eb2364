// Batched reads on Linux: a batch's files are opened by one io_uring
// submission, their types checked on what was opened (nothing else is
// read), and the regular ones read and every one closed by a second, so
// that a batch costs two system calls and a stat a file instead of four
// calls a file.
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform.h"

namespace zuvex::platform {

struct BatchReader::Ring {
  io_uring ring;
  bool live = false;       // set up, and not given up on
  bool abandoned = false;  // given up on with steps perhaps still running
  char* buffers = nullptr;
};

namespace {

constexpr size_t kBuffers = BatchReader::kMaxFiles * BatchReader::kHead;

// Non-blocking, and no final link followed: a name listed as a regular file
// that became a link or a FIFO meanwhile is left to File, which checks what
// it opened.
constexpr int kOpenFlags =
    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

enum Step : uint64_t { kOpen, kRead, kClose, kSteps };

uint64_t tag(size_t file, Step step) { return file * kSteps + step; }

}  // namespace

BatchReader::BatchReader() = default;

BatchReader::~BatchReader() {
  if (ring_ == nullptr || ring_->abandoned) return;
  if (ring_->live) io_uring_queue_exit(&ring_->ring);
  freeBlock(ring_->buffers, kBuffers);
  delete ring_;
}

bool BatchReader::start() {
  ring_ = new Ring;
  ring_->buffers = allocateBlock(kBuffers);
  // Two steps a file at once at most. Completions run when the thread
  // waits, not by interrupting it, and only this thread submits: both
  // where the kernel knows them (5.19 and 6.0), else without.
  io_uring_params params{};
  params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER;
  int setup = io_uring_queue_init_params(4 * kMaxFiles, &ring_->ring, &params);
  if (setup == -EINVAL) {
    params = {};
    setup = io_uring_queue_init_params(4 * kMaxFiles, &ring_->ring, &params);
  }
  if (setup != 0) return false;  // ENOSYS, EPERM (seccomp, sysctl), ...
  ring_->live = true;
  return true;
}

bool BatchReader::ready() const { return ring_ != nullptr && ring_->live; }

namespace {

// What came back for a batch.
struct Completions {
  bool whole = false;    // every step of every file came back
  bool refused = false;  // a step the kernel or file system cannot do
  int opens[BatchReader::kMaxFiles] = {};
  int heads[BatchReader::kMaxFiles] = {};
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
    }
    io_uring_cqe_seen(ring, cqe);
  }
}

// Queues file `i`'s open, into a descriptor of the process: its type can
// only be checked on a descriptor, and must be before anything is read.
void queueOpen(io_uring* ring, const BatchReader::Request& request, int dir,
               size_t i) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_openat(sqe, dir, request.name, kOpenFlags, 0);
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
  io_uring_prep_read(sqe, fd, head, BatchReader::kHead, 0);
  sqe->rw_flags = RWF_NOWAIT;
  sqe->flags |= IOSQE_IO_HARDLINK;
  sqe->user_data = tag(i, kRead);
}

void queueClose(io_uring* ring, int fd, size_t i) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_close(sqe, fd);
  sqe->user_data = tag(i, kClose);
}

}  // namespace

void BatchReader::read(const Request* requests, size_t count, Result* results) {
  for (size_t i = 0; i < count; ++i) results[i] = {};
  if (!ready() || count == 0) return;
  io_uring* ring = &ring_->ring;
  Completions done;
  for (size_t i = 0; i < count; ++i)
    queueOpen(ring, requests[i], requests[i].folder->handle_, i);
  complete(ring, static_cast<int>(count), done);
  int steps = 0;
  int64_t sizes[kMaxFiles];  // each regular file's, or -1 for one unread
  if (done.whole) {
    for (size_t i = 0; i < count; ++i) {
      sizes[i] = -1;
      const int fd = done.opens[i];
      if (fd < 0) continue;
      sizes[i] = regularSize(fd);
      if (sizes[i] >= 0) {
        queueRead(ring, fd, i, ring_->buffers + i * kHead);
        ++steps;
      }
      queueClose(ring, fd, i);
      ++steps;
    }
    if (steps > 0) complete(ring, steps, done);
  }
  if (!done.whole) {
    // Steps may still be queued or in flight, and their completions would
    // be taken for a later batch's: trust none of this one and use the
    // ring no more. Left as it is, since reads may still land in buffers.
    ring_->live = false;
    ring_->abandoned = true;
    return;
  }
  bool anyRead = false;
  for (size_t i = 0; i < count; ++i) {
    const int head = done.heads[i];
    if (sizes[i] < 0 || head < 0 || (head == 0 && sizes[i] != 0)) continue;
    anyRead = true;
    results[i].head = {ring_->buffers + i * kHead, static_cast<size_t>(head)};
    // The size it had when opened, reached: the end, as for File. Anything
    // else (a longer file, or a head the cache cut short) goes on there.
    const bool whole = head == sizes[i];
    results[i].kind = whole ? Result::Kind::Whole : Result::Kind::Head;
  }
  // A file system that cannot read without waiting, or a kernel without
  // these steps, refuses every file: then File alone is cheaper.
  if (done.refused && !anyRead) {
    io_uring_queue_exit(ring);
    ring_->live = false;
  }
}

}  // namespace zuvex::platform
