// Batched reads on Linux: each file of a batch is opened, read and closed
// by a linked chain in one io_uring, on a direct descriptor (a slot of the
// ring's own file table, no descriptor of the process), so that a batch
// costs one system call instead of four a file.
#include <fcntl.h>
#include <liburing.h>

#include <cerrno>
#include <cstdint>

#include "platform.h"

namespace zuvex::platform {

struct BatchReader::Ring {
  io_uring ring;
  bool live = false;       // set up, and not given up on
  bool abandoned = false;  // given up on with steps perhaps still running
  char* buffers = nullptr;
  char probe[BatchReader::kMaxFiles];  // where the byte after a head goes
};

namespace {

constexpr size_t kBuffers = BatchReader::kMaxFiles * BatchReader::kHead;

// Non-blocking, and no final link followed: a name listed as a regular file
// that became a link or a FIFO meanwhile is left to File, which checks what
// it opened.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

enum Step : uint64_t { kOpen, kRead, kProbe, kClose, kSteps };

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
  // Four steps a file. Completions run when the thread waits, not by
  // interrupting it, and only this thread submits: both where the kernel
  // knows them (5.19 and 6.0), else without.
  io_uring_params params{};
  params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER;
  int setup = io_uring_queue_init_params(4 * kMaxFiles, &ring_->ring, &params);
  if (setup == -EINVAL) {
    params = {};
    setup = io_uring_queue_init_params(4 * kMaxFiles, &ring_->ring, &params);
  }
  if (setup != 0) return false;  // ENOSYS, EPERM (seccomp, sysctl), ...
  ring_->live = true;
  // A read may use the file its chain's open puts in the table only from
  // 5.17 on; older kernels would also take the direct open and close for
  // plain ones, the close for descriptor 0.
  if ((params.features & IORING_FEAT_LINKED_FILE) != 0 &&
      io_uring_register_files_sparse(&ring_->ring, kMaxFiles) == 0)
    return true;
  io_uring_queue_exit(&ring_->ring);
  ring_->live = false;
  return false;
}

bool BatchReader::ready() const { return ring_ != nullptr && ring_->live; }

namespace {

// Queues the four steps of file `i`: its open into slot `i`, two reads
// from its position, the head into `head` and the byte after it into
// `probe` (a read that does not wait may stop short where the cache does,
// so a short head alone proves no end), and its close. RWF_NOWAIT: what is
// not in memory comes back EAGAIN, and a FIFO EOPNOTSUPP, instead of the
// ring waiting on it. Hard links: each step follows a short or failed read.
void queueFile(io_uring* ring, const BatchReader::Request& request, int dir,
               size_t i, char* head, char* probe) {
  const auto slot = static_cast<unsigned>(i);
  const auto fromHere = static_cast<uint64_t>(-1);
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_openat_direct(sqe, dir, request.name, kOpenFlags, 0, slot);
  sqe->flags |= IOSQE_IO_LINK;
  sqe->user_data = tag(i, kOpen);
  sqe = io_uring_get_sqe(ring);
  io_uring_prep_read(sqe, static_cast<int>(slot), head, BatchReader::kHead,
                     fromHere);
  sqe->rw_flags = RWF_NOWAIT;
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  sqe->user_data = tag(i, kRead);
  sqe = io_uring_get_sqe(ring);
  io_uring_prep_read(sqe, static_cast<int>(slot), probe, 1, fromHere);
  sqe->rw_flags = RWF_NOWAIT;
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  sqe->user_data = tag(i, kProbe);
  sqe = io_uring_get_sqe(ring);
  io_uring_prep_close_direct(sqe, slot);
  sqe->user_data = tag(i, kClose);
}

// What came back for a batch.
struct Completions {
  bool whole = false;    // every step of every file came back
  bool refused = false;  // a step the kernel or file system cannot do
  int heads[BatchReader::kMaxFiles] = {};
  int probes[BatchReader::kMaxFiles] = {};
};

// Submits what is queued for `count` files and waits for all of it.
Completions complete(io_uring* ring, size_t count) {
  Completions done;
  const auto expected = static_cast<int>(kSteps * count);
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
        done.refused |= res == -EINVAL;  // a kernel without direct opens
        break;
      case kRead:
        done.heads[i] = res;
        done.refused |= res == -EOPNOTSUPP || res == -EINVAL;
        break;
      case kProbe:
        done.probes[i] = res;
        break;
    }
    io_uring_cqe_seen(ring, cqe);
  }
  return done;
}

}  // namespace

void BatchReader::read(const Request* requests, size_t count, Result* results) {
  for (size_t i = 0; i < count; ++i) results[i] = {};
  if (!ready() || count == 0) return;
  io_uring* ring = &ring_->ring;
  for (size_t i = 0; i < count; ++i)
    queueFile(ring, requests[i], requests[i].folder->handle_, i,
              ring_->buffers + i * kHead, &ring_->probe[i]);
  const Completions done = complete(ring, count);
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
    if (head < 0 || (head == 0 && done.probes[i] != 0)) continue;
    anyRead = true;
    results[i].head = {ring_->buffers + i * kHead, static_cast<size_t>(head)};
    // Nothing after the head: the file ends there. Anything else (a byte,
    // or a read that would have waited) is for File, after the head.
    results[i].kind =
        done.probes[i] == 0 ? Result::Kind::Whole : Result::Kind::Head;
  }
  // A file system that cannot read without waiting, or a kernel without
  // these steps, refuses every file: then File alone is cheaper.
  if (done.refused && !anyRead) {
    io_uring_queue_exit(ring);
    ring_->live = false;
  }
}

}  // namespace zuvex::platform
