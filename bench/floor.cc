// The floors: the least work any design must do to read every template of a
// tree, with a walk of their own (no order, no budget, no hand-off per
// file). They parse nothing; no implementation can go much below them.
//
//   floor <folder>            one thread: getdents64 listing, openat, read
//                             into one reused buffer, close
//   floor --chunked <folder>  the same on every processor it may use, folders
//                             shared through one stack
//   floor --uring <folder>    the same threads, each opening, reading and
//                             closing a folder's templates through its own
//                             io_uring: linked open, read, close chains on
//                             direct descriptors, 32 files a submit
//   floor --sound <folder>    the same threads and rings, sound as zuvex is:
//                             32 files opened into the process's
//                             descriptors by one submit, each checked with
//                             fstat, the regular ones read and all closed
//                             by a second, so nothing but a regular file is
//                             ever read
//   floor --own <folder>      as --sound, each thread in a descriptor table
//                             of its own (unshare): it opens by path from
//                             the root each folder it takes, and no two
//                             threads meet at a table's lock
//   floor --regular <folder>  the chains of --uring, each open refusing
//                             anything but a regular file (OPENAT2_REGULAR):
//                             as sound as --sound, on direct descriptors
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef ZUVEX_URING
#include <liburing.h>
#include <linux/openat2.h>
#endif

#include "platform/platform.h"
#include "walk/template-names.h"

namespace {

constexpr size_t kBuffer = 128 << 10;

// Folders still to list, as open descriptors or as paths from the root;
// workers take the newest.
template <class Folder>
class Folders {
 public:
  explicit Folders(Folder root) { stack_.push_back(std::move(root)); }

  // The next folder into `out`; false when the walk is over.
  bool take(Folder& out) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    if (stack_.empty() && waiting_ == workers_) ready_.notify_all();
    ready_.wait(lock, [&] { return !stack_.empty() || waiting_ == workers_; });
    if (stack_.empty()) return false;
    --waiting_;
    out = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }
  void give(std::vector<Folder>& found) {
    if (found.empty()) return;
    std::lock_guard lock(mutex_);
    for (Folder& folder : found) stack_.push_back(std::move(folder));
    found.clear();
    ready_.notify_all();
  }
  void setWorkers(unsigned n) { workers_ = n; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Folder> stack_;
  unsigned waiting_ = 0;
  unsigned workers_ = 1;
};

struct Totals {
  size_t files = 0;
  size_t bytes = 0;
};

// Lists `dir`: each subfolder's name to `folder`, template names into
// `templates`.
template <class Subfolder>
void list(int dir, Subfolder folder, std::vector<std::string>& templates,
          char* buffer) {
  for (;;) {
    const ssize_t got = getdents64(dir, buffer, kBuffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      dirent64 entry;
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      const char* name = buffer + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      if (entry.d_type == DT_DIR) {
        folder(name);
      } else if (zuvex::isTemplatePath(name)) {
        templates.emplace_back(name);
      }
    }
  }
}

void readPlain(int dir, const std::vector<std::string>& templates, char* buffer,
               Totals& totals) {
  for (const std::string& name : templates) {
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got;
    while ((got = read(fd, buffer, kBuffer)) > 0) totals.bytes += got;
    close(fd);
    ++totals.files;
  }
}

#ifdef ZUVEX_URING
constexpr unsigned kBatch = 32;

struct Ring {
  io_uring ring;
  bool ok = false;
  Ring() {
    ok = io_uring_queue_init(4 * kBatch, &ring, 0) == 0 &&
         io_uring_register_files_sparse(&ring, kBatch) == 0;
  }
  ~Ring() {
    if (ok) io_uring_queue_exit(&ring);
  }
};

// What a batch read did not reach of the files `longer` of the batch from
// `from`, read plainly.
void readRest(int dir, const std::vector<std::string>& templates, size_t from,
              const std::vector<unsigned>& longer, char* buffer,
              Totals& totals) {
  for (const unsigned i : longer) {
    const int fd = openat(dir, templates[from + i].c_str(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got;
    off_t at = kBuffer;
    while ((got = pread(fd, buffer, kBuffer, at)) > 0) {
      totals.bytes += got;
      at += got;
    }
    close(fd);
  }
}

// Refuses at the open anything but a regular file (EFTYPE, 134), before
// any driver's open runs; a kernel that does not know it refuses the flag
// (EINVAL). Linux 7.2; no header has it yet.
constexpr uint64_t kOpenRegular = uint64_t{1} << 32;

// Queues the open of `name` into direct descriptor `slot`; `regular`, one
// that refuses anything but a regular file.
io_uring_sqe* queueDirectOpen(Ring& r, int dir, const char* name, unsigned slot,
                              bool regular) {
  io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
  if (!regular) {
    io_uring_prep_openat_direct(sqe, dir, name, O_RDONLY | O_NONBLOCK, 0, slot);
    return sqe;
  }
  // Read by the kernel when submitted, in this same call.
  static const open_how how{O_RDONLY | O_NONBLOCK | O_NOFOLLOW | kOpenRegular,
                            0, 0};
  io_uring_prep_openat2_direct(sqe, dir, name, const_cast<open_how*>(&how),
                               slot);
  return sqe;
}

void readChains(Ring& r, int dir, const std::vector<std::string>& templates,
                char* buffer, Totals& totals, bool regular) {
  for (size_t from = 0; from < templates.size(); from += kBatch) {
    const unsigned n = static_cast<unsigned>(
        std::min<size_t>(kBatch, templates.size() - from));
    for (unsigned i = 0; i < n; ++i) {
      io_uring_sqe* sqe =
          queueDirectOpen(r, dir, templates[from + i].c_str(), i, regular);
      sqe->flags |= IOSQE_IO_LINK;
      sqe->user_data = 0;
      sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_read(sqe, static_cast<int>(i), buffer, kBuffer, 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      sqe->user_data = 1 + i;
      sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_close_direct(sqe, i);
      sqe->user_data = 0;
    }
    io_uring_submit_and_wait(&r.ring, 3 * n);
    std::vector<unsigned> longer;  // read further, plainly: rare
    for (unsigned seen = 0; seen < 3 * n; ++seen) {
      io_uring_cqe* cqe;
      io_uring_wait_cqe(&r.ring, &cqe);
      if (cqe->user_data == 0 && cqe->res == -EINVAL && regular) {
        std::fputs("floor: this kernel cannot refuse a non-regular file\n",
                   stderr);
        std::exit(1);
      }
      if (cqe->user_data != 0 && cqe->res >= 0) {
        totals.bytes += cqe->res;
        ++totals.files;
        if (static_cast<size_t>(cqe->res) == kBuffer)
          longer.push_back(static_cast<unsigned>(cqe->user_data - 1));
      }
      io_uring_cqe_seen(&r.ring, cqe);
    }
    readRest(dir, templates, from, longer, buffer, totals);
  }
}

void readUring(Ring& r, int dir, const std::vector<std::string>& templates,
               char* buffer, Totals& totals) {
  readChains(r, dir, templates, buffer, totals, false);
}

void readRegular(Ring& r, int dir, const std::vector<std::string>& templates,
                 char* buffer, Totals& totals) {
  readChains(r, dir, templates, buffer, totals, true);
}

// Submits what is queued and hands each of the `count` completions to
// `seen(user_data, res)`.
template <class Seen>
void complete(Ring& r, unsigned count, Seen seen) {
  io_uring_submit_and_wait(&r.ring, count);
  for (unsigned done = 0; done < count; ++done) {
    io_uring_cqe* cqe;
    io_uring_wait_cqe(&r.ring, &cqe);
    seen(cqe->user_data, cqe->res);
    io_uring_cqe_seen(&r.ring, cqe);
  }
}

void readSound(Ring& r, int dir, const std::vector<std::string>& templates,
               char* buffer, Totals& totals) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  for (size_t from = 0; from < templates.size(); from += kBatch) {
    const unsigned n = static_cast<unsigned>(
        std::min<size_t>(kBatch, templates.size() - from));
    int fds[kBatch];
    for (unsigned i = 0; i < n; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_openat(sqe, dir, templates[from + i].c_str(), kFlags, 0);
      sqe->user_data = i;
    }
    complete(r, n, [&](uint64_t i, int res) { fds[i] = res; });
    unsigned steps = 0;
    for (unsigned i = 0; i < n; ++i) {
      struct stat st;
      if (fds[i] < 0) continue;
      if (fstat(fds[i], &st) == 0 && S_ISREG(st.st_mode)) {
        io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
        io_uring_prep_read(sqe, fds[i], buffer, kBuffer, 0);
        sqe->flags |= IOSQE_IO_HARDLINK;
        sqe->user_data = 1 + i;
        ++steps;
      }
      io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_close(sqe, fds[i]);
      sqe->user_data = 0;
      ++steps;
    }
    std::vector<unsigned> longer;  // read further, plainly: rare
    complete(r, steps, [&](uint64_t tag, int res) {
      if (tag == 0 || res < 0) return;
      totals.bytes += res;
      ++totals.files;
      if (static_cast<size_t>(res) == kBuffer)
        longer.push_back(static_cast<unsigned>(tag - 1));
    });
    readRest(dir, templates, from, longer, buffer, totals);
  }
}
#endif

enum class Mode { Plain, Uring, Sound, Own, Regular };

#ifdef ZUVEX_URING
void ringOrExit(const Ring& ring) {
  if (ring.ok) return;
  std::fputs("floor: io_uring is not available\n", stderr);
  std::exit(1);
}
#endif

// A worker in the descriptor table all threads share: folders go between
// threads open.
void work(Folders<int>& folders, [[maybe_unused]] Mode mode, Totals& totals) {
  std::vector<char> buffer(kBuffer);
  std::vector<int> found;
  std::vector<std::string> templates;
#ifdef ZUVEX_URING
  Ring ring;
  if (mode != Mode::Plain) ringOrExit(ring);
#endif
  for (int dir; folders.take(dir);) {
    templates.clear();
    list(
        dir,
        [&](const char* name) {
          const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (fd >= 0) found.push_back(fd);
        },
        templates, buffer.data());
    folders.give(found);
#ifdef ZUVEX_URING
    if (mode != Mode::Plain) {
      (mode == Mode::Uring ? readUring
       : mode == Mode::Regular
           ? readRegular
           : readSound)(ring, dir, templates, buffer.data(), totals);
      close(dir);
      continue;
    }
#endif
    readPlain(dir, templates, buffer.data(), totals);
    close(dir);
  }
}

#ifdef ZUVEX_URING
// A worker in a descriptor table of its own, reading as --sound does: no
// other thread's opens and closes wait for its table's lock. Folders go
// between threads as paths from the root, whose descriptor every table
// has, each opened by the thread that lists it.
void workOwn(Folders<std::string>& folders, int root, std::latch& unshared,
             Totals& totals) {
  if (unshare(CLONE_FILES) != 0) {
    std::perror("floor: unshare");
    std::exit(1);
  }
  // Every table copied before any thread opens: none holds another's files.
  unshared.arrive_and_wait();
  std::vector<char> buffer(kBuffer);
  std::vector<std::string> found;
  std::vector<std::string> templates;
  Ring ring;
  ringOrExit(ring);
  for (std::string path; folders.take(path);) {
    const int dir = openat(root, path.empty() ? "." : path.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    templates.clear();
    list(
        dir,
        [&](const char* name) {
          found.push_back(path.empty() ? std::string(name) : path + '/' + name);
        },
        templates, buffer.data());
    folders.give(found);
    readSound(ring, dir, templates, buffer.data(), totals);
    close(dir);
  }
}
#endif

// Runs `threads` workers, the calling thread one of them, over the tree at
// `root` (open), and prints what they read.
void run(Mode mode, unsigned threads, int root) {
  std::vector<Totals> totals(threads);
  std::vector<std::thread> pool;
#ifdef ZUVEX_URING
  if (mode == Mode::Own) {
    Folders<std::string> folders{std::string()};
    folders.setWorkers(threads);
    std::latch unshared(threads);
    for (unsigned i = 1; i < threads; ++i)
      pool.emplace_back(workOwn, std::ref(folders), root, std::ref(unshared),
                        std::ref(totals[i]));
    workOwn(folders, root, unshared, totals[0]);
    for (std::thread& t : pool) t.join();
  }
#endif
  if (mode != Mode::Own) {
    Folders<int> folders(root);
    folders.setWorkers(threads);
    for (unsigned i = 1; i < threads; ++i)
      pool.emplace_back(work, std::ref(folders), mode, std::ref(totals[i]));
    work(folders, mode, totals[0]);
    for (std::thread& t : pool) t.join();
  }
  size_t files = 0, bytes = 0;
  for (const Totals& t : totals) {
    files += t.files;
    bytes += t.bytes;
  }
  std::printf("%zu files, %zu bytes\n", files, bytes);
}

// Folders found wait open: give the stack all the descriptors there are.
// Grown while the threads share it, the descriptor table would make each
// growth wait for them (see zuvex's reserveDescriptors): grown first, as
// far as the folders may reach, up to 64 Ki.
void growTable() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t last = std::min<rlim_t>(limit.rlim_cur, 1 << 16) - 1;
  const int held = fcntl(STDERR_FILENO, F_DUPFD, static_cast<int>(last));
  if (held >= 0) close(held);
}

}  // namespace

int main(int argc, char** argv) {
  struct Option {
    const char* name;
    Mode mode;
  };
  static const Option options[] = {{"--chunked", Mode::Plain},
                                   {"--uring", Mode::Uring},
                                   {"--sound", Mode::Sound},
                                   {"--own", Mode::Own},
                                   {"--regular", Mode::Regular}};
  Mode mode = Mode::Plain;
  unsigned threads = 1;
  const char* root = argc == 2 ? argv[1] : nullptr;
  for (const Option& option : options) {
    if (argc != 3 || std::strcmp(argv[1], option.name) != 0) continue;
#ifndef ZUVEX_URING
    if (option.mode != Mode::Plain) {
      std::fputs("floor: built without io_uring\n", stderr);
      return 1;
    }
#endif
    mode = option.mode;
    threads = zuvex::platform::processorCount();
    root = argv[2];
  }
  if (root == nullptr) {
    std::fputs(
        "usage: floor [--chunked | --uring | --sound | --own | --regular] "
        "<folder_path>\n",
        stderr);
    return 1;
  }
  growTable();
  const int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(root);
    return 1;
  }
  run(mode, threads, fd);
  return 0;
}
