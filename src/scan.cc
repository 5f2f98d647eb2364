#include "scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "extract.h"

namespace zuvex {
namespace {

// Sorted, so membership is a binary search.
constexpr std::array<std::string_view, 40> kTemplateExtensions = [] {
  std::array<std::string_view, 40> list = {
      ".html",     ".htm",    ".xhtml",      ".xml",    ".asp",    ".aspx",
      ".cfm",      ".cfml",   ".jsx",        ".tsx",    ".vue",    ".svelte",
      ".astro",    ".php",    ".phtml",      ".twig",   ".tpl",    ".jinja",
      ".jinja2",   ".pyhtml", ".erb",        ".rhtml",  ".gohtml", ".tmpl",
      ".jsp",      ".jspx",   ".tag",        ".cshtml", ".razor",  ".liquid",
      ".mustache", ".hbs",    ".handlebars", ".ejs",    ".njk",    ".mdx",
      ".pug",      ".jade",   ".haml",       ".slim"};
  std::sort(list.begin(), list.end());
  return list;
}();

constexpr size_t kLongestExtension = 11;  // ".handlebars"

// The extension lower-cased with the simple mapping, as far as it can still
// become a member: ASCII capitals, KELVIN SIGN (U+212A) to "k" and CAPITAL I
// WITH DOT ABOVE (U+0130) to "i". False when it cannot be a member at all.
bool lowerExtension(std::string_view ext, std::string& out) {
  out.clear();
  for (size_t i = 0; i < ext.size();) {
    if (out.size() == kLongestExtension) return false;
    const unsigned char b = static_cast<unsigned char>(ext[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 3;
    } else if (ext.substr(i, 2) == "\xC4\xB0") {
      out.push_back('i');
      i += 2;
    } else {
      return false;  // nothing else lower-cases into ASCII
    }
  }
  return true;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (path.empty() || (path.back() != '/' && path.back() != '\\'))
    path.push_back('/');
  path += name;
  return path;
}

// One folder being walked: its sorted entries and the next to visit.
struct Frame {
  platform::Folder folder;  // may be let go and opened again
  std::string name;         // in its parent, to open it again
  std::string path;
  std::vector<platform::DirEntry> entries;
  size_t next = 0;
};

class Walker {
 public:
  Walker(const std::string& root, const WalkVisitor& visit)
      : root_(root), visit_(visit), budget_(walkFolderBudget()) {}

  void run() {
    platform::SystemError error = 0;
    const platform::PathKind kind = platform::examinePath(root_, error);
    if (kind == platform::PathKind::Missing) {
      visit_({root_, true, false, error, nullptr, root_});
      return;
    }
    const bool isDirectory = kind == platform::PathKind::Directory;
    if (!visit_({root_, true, isDirectory, 0, nullptr, root_}) || !isDirectory)
      return;
    Frame root;
    root.path = root_;
    if (!platform::openRootFolder(root_, root.folder, error)) {
      visit_({root_, true, true, error, nullptr, root_});
      return;
    }
    held_ = 1;
    if (!list(root, true)) return;
    stack_.push_back(std::move(root));
    // An explicit stack, not recursion: trees can be thousands of levels
    // deep.
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.entries.size()) {
        if (top.folder.held()) --held_;
        stack_.pop_back();
        continue;
      }
      const platform::DirEntry& entry = top.entries[top.next++];
      // Copies: the stack may grow below, and `top` and `entry` with it.
      const bool isDirectory = entry.isDirectory;
      std::string name = entry.name;
      std::string path = joinPath(top.path, name);
      if (!hold(stack_.size() - 1)) {
        top.next = top.entries.size();  // gone meanwhile: nothing more here
        continue;
      }
      if (!visit_({path, false, isDirectory, 0, &top.folder, name})) return;
      if (isDirectory && !enter(std::move(name), std::move(path))) return;
    }
  }

 private:
  // Lists `frame`; false when the visitor ends the walk.
  bool list(Frame& frame, bool isRoot) {
    if (const platform::SystemError error =
            platform::listFolder(frame.folder, frame.entries)) {
      if (!visit_({frame.path, isRoot, true, error, nullptr, frame.name}))
        return false;
    }
    // Byte order of the names, whatever order the file system lists them in.
    std::sort(frame.entries.begin(), frame.entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return true;
  }

  // Opens and lists the folder `name` of the top frame and pushes it.
  bool enter(std::string name, std::string path) {
    Frame frame;
    frame.name = std::move(name);
    frame.path = std::move(path);
    makeRoom();
    platform::SystemError error = 0;
    if (!platform::openFolderIn(stack_.back().folder, frame.name, frame.folder,
                                error)) {
      return visit_({frame.path, false, true, error, nullptr, frame.name});
    }
    ++held_;
    if (!list(frame, false)) return false;
    stack_.push_back(std::move(frame));
    return true;
  }

  // Lets go of the held folder nearest the root but the top, when one more
  // would pass the budget. Folders near the top are the ones used next.
  void makeRoom() {
    if (held_ < budget_) return;
    for (size_t i = 0; i + 1 < stack_.size(); ++i) {
      if (stack_[i].folder.held()) {
        stack_[i].folder.release();
        if (!stack_[i].folder.held()) --held_;
        return;
      }
    }
  }

  // Makes sure stack_[index] is open, opening it again from its nearest
  // held ancestor (or from the root's path) when it was let go.
  bool hold(size_t index) {
    if (stack_[index].folder.held()) return true;
    size_t from = index;
    while (from > 0 && !stack_[from - 1].folder.held()) --from;
    platform::Folder folder;
    platform::SystemError error = 0;
    if (from == 0) {
      if (!platform::openRootFolder(root_, folder, error)) return false;
      ++from;
    } else {
      // Borrow the ancestor's descriptor for the way down.
      if (!platform::openFolderIn(stack_[from - 1].folder, stack_[from].name,
                                  folder, error))
        return false;
      ++from;
    }
    for (; from <= index; ++from) {
      platform::Folder next;
      if (!platform::openFolderIn(folder, stack_[from].name, next, error))
        return false;
      folder = std::move(next);
    }
    makeRoom();
    stack_[index].folder = std::move(folder);
    ++held_;
    return true;
  }

  const std::string& root_;
  const WalkVisitor& visit_;
  const size_t budget_;
  size_t held_ = 0;
  std::vector<Frame> stack_;
};

// Bytes read from a file at a time: large enough that calls are few, small
// enough to stay in the cache while they are scanned.
constexpr size_t kChunk = 128 << 10;

// Descriptors kept free for standard streams, the listing's duplicate and
// opening a folder again.
constexpr size_t kSpareDescriptors = 8;

constexpr unsigned kMaxThreads = 8;

// A template opened by the walk, for a worker to read.
struct Job {
  platform::File file;
  std::string path;
  uint64_t order;
  bool isRoot;
};

// What one worker fills: its own catalogue, merged at the end.
struct WorkerState {
  Catalogue catalogue;
  ContentStream stream;
};

class Scan {
 public:
  Scan(unsigned threads, size_t filesInFlight)
      : threads_(threads),
        filesInFlight_(filesInFlight),
        batch_(std::clamp<size_t>(filesInFlight / (size_t{2} * (threads + 1)),
                                  1, 16)),
        workers_(std::max(threads, 1u)) {
    for (unsigned i = 0; threads_ > 1 && i < threads_; ++i)
      pool_.emplace_back([this, i] { work(workers_[i]); });
  }

  ~Scan() { stopWorkers(); }

  // Handles one entry of the walk: a template is opened here, in walk
  // order, and read by a worker. False ends the walk.
  bool visitEntry(const WalkEntry& entry) {
    if (failed()) return false;
    if (entry.error != 0) {
      if (!entry.isRoot) return true;
      return fail({ScanFailure::Kind::CannotRead, entry.path, entry.error});
    }
    if (entry.isDirectory || !isTemplatePath(entry.path)) return true;
    Job job{{}, entry.path, order_++, entry.isRoot};
    platform::SystemError error = 0;
    if (!open(entry, job.file, error)) {
      if (error != 0 && (entry.isRoot || error == platform::outOfMemoryError()))
        return fail({ScanFailure::Kind::CannotRead, entry.path, error});
      return true;  // not a regular file, or unreadable below the root
    }
    if (threads_ <= 1) {
      read(job, workers_[0]);
      return !failed();
    }
    pending_.push_back(std::move(job));
    if (pending_.size() >= batch_) handOut();
    return true;
  }

  // Waits for the workers and merges their catalogues into `catalogue`.
  bool finish(Catalogue& catalogue, ScanFailure& failure) {
    if (!pending_.empty()) handOut();
    stopWorkers();
    if (failure_.kind != ScanFailure::Kind::None) {
      failure = std::move(failure_);
      return false;
    }
    for (WorkerState& worker : workers_) {
      if (catalogue.empty())
        catalogue = std::move(worker.catalogue);
      else
        catalogue.mergeFrom(worker.catalogue);
      worker.catalogue = Catalogue();  // its memory back before the output
    }
    return true;
  }

 private:
  bool open(const WalkEntry& entry, platform::File& file,
            platform::SystemError& error) {
    for (;;) {
      const bool opened = openEntryFile(entry, file, error);
      if (opened || !platform::isOutOfDescriptors(error)) return opened;
      // Workers hold files: once they have closed them all, try once more.
      if (!pending_.empty()) handOut();
      std::unique_lock lock(mutex_);
      if (inFlight_ == 0) return false;
      producerWaits_ = true;
      roomForJob_.wait(lock, [&] { return inFlight_ == 0; });
      producerWaits_ = false;
    }
  }

  void read(Job& job, WorkerState& worker) {
    try {
      worker.stream.begin(worker.catalogue, job.order);
      uint64_t total = 0;
      for (;;) {
        char* to;
        try {
          to = worker.stream.room(kChunk);
        } catch (const std::bad_alloc&) {
          fail({ScanFailure::Kind::CannotRead, job.path,
                platform::outOfMemoryError()});
          return;
        }
        platform::SystemError error = 0;
        const size_t got = job.file.read(to, kChunk, error);
        if (got == 0) {
          // Below the root, the bytes read before an error still count.
          if (error != 0 && job.isRoot) {
            fail({ScanFailure::Kind::CannotRead, job.path, error});
            return;
          }
          break;
        }
        worker.stream.commit(got);
        total += got;
        // The size it had, reached by a short read: the end, without one
        // more call to hear it.
        if (got < kChunk && total == job.file.size()) break;
      }
      job.file.close();
      worker.stream.finish();
    } catch (const std::bad_alloc&) {
      fail({ScanFailure::Kind::OutOfMemory, {}, 0});
    }
  }

  // Hands the files opened so far to the workers, a batch at a time, so
  // that threads meet once per batch and not once per file; waits while
  // the files held open would pass the limit.
  void handOut() {
    std::unique_lock lock(mutex_);
    producerWaits_ = true;
    roomForJob_.wait(lock, [&] {
      return inFlight_ + pending_.size() + batch_ <= filesInFlight_ ||
             inFlight_ == 0;
    });
    producerWaits_ = false;
    inFlight_ += pending_.size();
    for (Job& job : pending_) jobs_.push_back(std::move(job));
    pending_.clear();
    if (idle_ > 0) jobReady_.notify_one();
  }

  void work(WorkerState& worker) {
    std::vector<Job> mine;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        inFlight_ -= mine.size();
        if (!mine.empty() && producerWaits_) roomForJob_.notify_one();
        mine.clear();
        ++idle_;
        jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        // Half of what waits, so that another idle worker gets the rest.
        const size_t take =
            std::max<size_t>(1, std::min(batch_, (jobs_.size() + 1) / 2));
        for (size_t i = 0; i < take; ++i) {
          mine.push_back(std::move(jobs_.front()));
          jobs_.pop_front();
        }
        if (!jobs_.empty() && idle_ > 0) jobReady_.notify_one();
      }
      for (Job& job : mine) {
        if (!failed()) read(job, worker);
        job.file.close();
      }
    }
  }

  void stopWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& thread : pool_) thread.join();
    pool_.clear();
  }

  bool fail(ScanFailure failure) {
    std::lock_guard lock(failureMutex_);
    if (failure_.kind == ScanFailure::Kind::None) failure_ = std::move(failure);
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  const unsigned threads_;
  const size_t filesInFlight_;
  const size_t batch_;        // files handed out at a time
  uint64_t order_ = 0;        // walk order of the next template
  std::vector<Job> pending_;  // opened, not yet handed out
  std::vector<WorkerState> workers_;
  std::vector<std::thread> pool_;

  std::mutex mutex_;  // guards the jobs and the count below
  std::condition_variable jobReady_, roomForJob_;
  std::deque<Job> jobs_;
  size_t inFlight_ = 0;  // files handed out and not yet closed
  size_t idle_ = 0;      // workers waiting for jobs
  bool producerWaits_ = false;
  bool stopping_ = false;

  std::mutex failureMutex_;
  ScanFailure failure_;
  std::atomic<bool> failed_ = false;
};

}  // namespace

bool isTemplatePath(std::string_view path) {
  const size_t at = path.find_last_of("./\\");
  if (at == std::string_view::npos || path[at] != '.') return false;
  std::string lower;
  if (!lowerExtension(path.substr(at), lower)) return false;
  return std::binary_search(kTemplateExtensions.begin(),
                            kTemplateExtensions.end(), std::string_view(lower));
}

bool openEntryFile(const WalkEntry& entry, platform::File& file,
                   platform::SystemError& error) {
  return entry.folder != nullptr
             ? file.openIn(*entry.folder, std::string(entry.name), error)
             : file.open(entry.path, error);
}

size_t walkFolderBudget() {
  const size_t limit = platform::descriptorLimit();
  if (limit == SIZE_MAX) return SIZE_MAX;  // folders hold no descriptors
  return std::clamp<size_t>(limit / 4, 2, 64);
}

void walkTree(const std::string& root, const WalkVisitor& visit) {
  Walker(root, visit).run();
}

bool scanFolder(const std::string& root, Catalogue& catalogue,
                ScanFailure& failure, unsigned threads) {
  if (threads == 0)
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  const size_t limit = platform::descriptorLimit();
  const size_t spare = walkFolderBudget() + kSpareDescriptors;
  const size_t inFlight =
      limit == SIZE_MAX || limit < spare + 1
          ? size_t{64} * threads
          : std::clamp<size_t>(limit - spare, 1, size_t{64} * threads);
  Scan scan(threads, inFlight);
  walkTree(root,
           [&scan](const WalkEntry& entry) { return scan.visitEntry(entry); });
  return scan.finish(catalogue, failure);
}

}  // namespace zuvex
