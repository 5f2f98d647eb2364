#include "walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "block-cache.h"
#include "crew.h"
#include "template-names.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace zuvex {
namespace {

template <class Text = std::string>
Text joinPath(std::string_view dir, std::string_view name) {
  Text path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (path.empty() || (path.back() != '/' && path.back() != '\\'))
    path.push_back('/');
  path += name;
  return path;
}

// A file's path from its folder's; a root given as the file has no name.
std::string filePath(std::string_view dir, std::string_view name) {
  return name.empty() ? std::string(dir) : joinPath(dir, name);
}

// A folder's entries, as the walk keeps them. Listed on one thread and let
// go on another, so their room comes from the thread's own cache.
using FolderEntries =
    std::vector<platform::DirEntry, CachedAllocator<platform::DirEntry>>;

// Keeps the entries the walk visits, folders and templates, in byte order
// of their names, whatever order the file system lists them in. Dropped
// here, the rest cost no sort and no step of the walk, which is the one
// part done in order.
void sortEntries(FolderEntries& entries) {
  std::erase_if(entries, [](const platform::DirEntry& entry) {
    return !entry.isDirectory && !isTemplatePath(entry.name);
  });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
}

// The walk's shared objects: made by one thread, let go by the last of
// several to hold them.
template <class T, class... Args>
std::shared_ptr<T> makeShared(Args&&... args) {
  return std::allocate_shared<T>(CachedAllocator<T>(),
                                 std::forward<Args>(args)...);
}

using FolderRef = std::shared_ptr<const platform::Folder>;
// A folder's path, for messages, shared by the files found in it: a path
// of its own for each file would cost an allocation, freed on another
// thread, though most are never shown.
using PathText =
    std::basic_string<char, std::char_traits<char>, CachedAllocator<char>>;
using PathRef = std::shared_ptr<const PathText>;

// The path of `name` in the folder at `dir`.
PathRef folderPath(const PathText& dir, std::string_view name) {
  return makeShared<const PathText>(joinPath<PathText>(dir, name));
}

// Locks `mutex`, trying for a short while before sleeping on it: what is
// done under the walk's lock is short, and a sleep costs two system calls.
std::unique_lock<std::mutex> lockSoon(std::mutex& mutex) {
  std::unique_lock lock(mutex, std::try_to_lock);
  for (int i = 0; i < 200 && !lock.owns_lock(); ++i) {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_pause();
#elif defined(__aarch64__) && defined(__GNUC__)
    asm volatile("yield");
#endif
    lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

// Counts the folders held open on every thread: the walk's own, those
// listed ahead of it, and those that files waiting to be read are to be
// opened in.
class OpenFolders {
 public:
  // Counts one more when fewer than `limit` are open.
  bool reserve(size_t limit) {
    size_t now = count_.load(std::memory_order_relaxed);
    while (now < limit) {
      if (count_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed))
        return true;
    }
    return false;
  }
  void add() { count_.fetch_add(1, std::memory_order_relaxed); }
  void remove() { count_.fetch_sub(1, std::memory_order_relaxed); }
  size_t count() const { return count_.load(std::memory_order_relaxed); }

  // Counts a folder the walk opened and shares it.
  FolderRef adopt(platform::Folder&& folder) {
    add();
    return share(std::move(folder));
  }

  // Shares a folder already counted; the last one to let go closes and
  // uncounts it.
  FolderRef share(platform::Folder&& folder);

 private:
  std::atomic<size_t> count_{0};
};

// A shared folder and its count, in one allocation.
struct CountedFolder {
  platform::Folder folder;
  OpenFolders* open;
  CountedFolder(platform::Folder&& f, OpenFolders* o)
      : folder(std::move(f)), open(o) {}
  CountedFolder(const CountedFolder&) = delete;
  CountedFolder& operator=(const CountedFolder&) = delete;
  ~CountedFolder() {
    folder.release();  // closed before it stops counting
    open->remove();
  }
};

FolderRef OpenFolders::share(platform::Folder&& folder) {
  std::shared_ptr<CountedFolder> held;
  try {
    held = makeShared<CountedFolder>(std::move(folder), this);
  } catch (...) {
    remove();
    throw;
  }
  return FolderRef(held, &held->folder);
}

struct Listing;
// Listings asked for, by their entry's index in the folder they are in.
using ListingsAhead =
    std::vector<std::pair<size_t, std::shared_ptr<Listing>>,
                CachedAllocator<std::pair<size_t, std::shared_ptr<Listing>>>>;

// A folder listed ahead of the walk by a reader thread, or by the walk
// itself when it gets there first.
struct Listing {
  // Waiting for a reader; Taken by one; Done by it; left to the Walk.
  enum class State { Waiting, Taken, Done, Walk };
  // Whoever moves it from Waiting owns the listing: a reader to list it,
  // or the walk, which then lists it itself.
  std::atomic<State> state = State::Waiting;
  // To open it in, while a reader may still take it: it holds the parent
  // open, so it is let go as soon as no reader will.
  FolderRef parent;
  std::string name;
  FolderRef folder;  // when Done: null if it could not be opened
  FolderEntries entries;
  // When Done: listings asked for of its first subfolders, in their order.
  ListingsAhead deeper;
};

// One folder being walked: its sorted entries and the next to visit.
struct Frame {
  FolderRef folder;  // null once let go: opened again when needed
  std::string name;  // in its parent, to open it again
  PathRef path;
  FolderEntries entries;
  size_t next = 0;
  // Listings asked for ahead, of folders among the entries, in their order:
  // a few, so a vector (a deque takes memory even when empty).
  ListingsAhead ahead;
  size_t askedTo = 0;  // entries before it need no more asking
};

// A template the walk found, for a reader to open and read.
struct FileJob {
  FolderRef folder;  // null for the root, opened by its path
  PathRef dir;       // its folder's path; for the root, its own
  std::string name;  // empty for the root
  uint64_t order;
  bool listedRegular;  // a regular file, as its folder's listing said
};

// Files handed out to the readers, first in, first out, kept in one block
// for the run: a deque's blocks would be made by the walks and let go by
// the readers, a lock of the allocator's at each.
class JobQueue {
 public:
  bool empty() const { return head_ == jobs_.size(); }
  size_t size() const { return jobs_.size() - head_; }

  void push(FileJob&& job) {
    if (head_ > 0 && head_ * 2 >= jobs_.size()) {
      jobs_.erase(jobs_.begin(),
                  jobs_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    jobs_.push_back(std::move(job));
  }

  // Moves the first into `job`; never allocates.
  void pop(FileJob& job) noexcept {
    job = std::move(jobs_[head_]);
    if (++head_ == jobs_.size()) {
      jobs_.clear();
      head_ = 0;
    }
  }

 private:
  std::vector<FileJob> jobs_;
  size_t head_ = 0;
};

// Folders listed ahead of the walk in each folder it is in: enough that
// the readers always find one, few enough that little is held.
constexpr size_t kListAhead = 8;
// Of each folder listed ahead, the first subfolders listed too.
constexpr size_t kListDeeper = 4;

// Times a reader tries again to open a file when descriptors run out
// (those held by other readers come back), a millisecond apart; then the
// run fails.
constexpr int kOpenAttempts = 1000;

constexpr unsigned kMaxThreads = 8;

// Folders the walk holds open at most, out of the descriptors still free
// (inherited ones are not): a quarter, within bounds. Every file in flight
// holds its folder, and so do the listings ahead: with many readers, a
// small budget leaves the walk listing and opening folders on its own.
size_t walkFolderBudget(size_t freeDescriptors) {
  if (freeDescriptors == SIZE_MAX) return SIZE_MAX;  // folders hold none
  return std::clamp<size_t>(freeDescriptors / 4, 2, 512);
}

// Descriptors the walk needs beyond its folders, on whichever thread: a listing
// duplicate where the system lists through one (not on Linux), a folder
// being opened again and the next on the way down.
constexpr size_t kFixedDescriptors = 3;

// Descriptors a reader may hold beyond the counted folders: its file, its
// ring where reads are batched (the files it opens there take none), and
// the duplicate of a folder it lists where listing needs one.
constexpr size_t kReaderDescriptors = 3;

// A walk's frames; grown on whichever reader walks it, so from the
// thread's cache.
using Stack = std::vector<Frame, CachedAllocator<Frame>>;

// One part of the tree, walked in order by one reader at a time: a folder,
// or a run of files between folders, and all below it. Its templates are
// numbered from its own base, the part's place among its siblings in the
// top bits, so that the numbers of all parts together keep the walk's
// order while several parts are walked at once.
struct Walk {
  Stack stack;
  uint64_t order = 0;              // of its next template
  std::vector<FileJob> pending;    // found, not yet handed out
  std::vector<FolderRef> retired;  // done with, not yet handed out
  // So many files wait that whoever walks it should read.
  bool enough = false;
  // The listing it stopped at, to wait for; while parked, until it ends.
  const Listing* parkOn = nullptr;
  // Under the mutex: a reader walks it; nobody does until parkOn ends.
  bool held = false;
  bool parked = false;
};

// Bits of the numbers each part keeps at least: 2^40 templates.
constexpr int kLeastBits = 40;

// Parts made for each that may be walked at once: parts differ in size,
// and the last ones walked would otherwise leave threads idle.
constexpr size_t kPartsPerWalk = 8;

// Folders listed at the start, on the way down to enough parts.
constexpr size_t kMostListedFirst = 64;

// Folders of the budget for each part walked at once: a part holds its
// way down, at least the folder it is in, and files in flight hold theirs.
constexpr size_t kBudgetPerPart = 16;

// The walk: the tree gone through in order and the templates numbered, by
// one reader at a time in each part; the readers also list the folders
// ahead of it and open and read the templates.
class TemplateWalk {
 public:
  TemplateWalk(const std::string& root, unsigned readers,
               const TemplateReader& read)
      : root_(root),
        readers_(std::max(readers, 1u)),
        read_(read),
        budget_(walkFolderBudget(platform::freeDescriptors())),
        // The walk keeps at least half of the folders for its own path.
        aheadLimit_(budget_ == SIZE_MAX
                        ? SIZE_MAX
                        : budget_ - std::max<size_t>(2, budget_ / 2)),
        filesInFlight_(size_t{64} * readers_) {}

  bool run(ScanFailure& failure) {
    Frame root;
    if (begin(root)) {
      if (readers_ > 1) helpers_ = Crew::shared().reserve(readers_) - 1;
      // Fewer parts at once than threads, so that one always reads while
      // the others wait for files to be read.
      maxBegun_ = std::clamp<size_t>(budget_ / kBudgetPerPart, 1,
                                     std::max<size_t>(helpers_, 1));
      split(root);
      if (helpers_ == 0)
        walkOn(walks_.front());  // everything on this thread
      else
        Crew::shared().run(
            readers_, [this](size_t i) { work(static_cast<unsigned>(i)); });
    }
    if (!failed()) return true;
    failure = std::move(failure_);
    return false;
  }

 private:
  // Files handed to a reader at a time.
  static constexpr size_t kBatch = 16;

  // Reads the root when it is a template, or opens and lists it into
  // `root`. False when there is nothing more to walk.
  bool begin(Frame& root) {
    platform::SystemError error = 0;
    const platform::PathKind kind = platform::examinePath(root_, error);
    if (kind == platform::PathKind::Missing) {
      fail({ScanFailure::Kind::CannotRead, root_, error});
      return false;
    }
    if (kind != platform::PathKind::Directory) {
      if (isTemplatePath(root_)) {
        FileJob job{nullptr, makeShared<const PathText>(root_), {}, 0, false};
        readFile(job, true, 0, {});
      }
      return false;
    }
    root.path = makeShared<const PathText>(root_);
    platform::Folder folder;
    if (!platform::openRootFolder(root_, folder, error)) {
      fail({ScanFailure::Kind::CannotRead, root_, error});
      return false;
    }
    root.folder = open_.adopt(std::move(folder));
    if (const platform::SystemError listed =
            platform::listFolder(*root.folder, root.entries)) {
      // The root could not be read whole: its catalogue would be wrong.
      fail({ScanFailure::Kind::CannotRead, root_, listed});
      return false;
    }
    sortEntries(root.entries);
    return true;
  }

  // A part being made: its walk, and the bits of the numbers it has.
  struct Part {
    Walk walk;
    int bits = 64;
  };

  // Splits the walk into parts walked at once, in walk order: the root's
  // folders and the runs of files between them, and, while there are few
  // parts, those of the parts' folders in turn. A part that is a single
  // folder is listed here, on the way down, to be split next. One part
  // where no two can be walked at once.
  void split(Frame& root) {
    std::vector<Part> parts(1);
    parts.front().walk.stack.push_back(std::move(root));
    const size_t wanted = maxBegun_ > 1 ? kPartsPerWalk * maxBegun_ : 1;
    size_t listings = std::min(kMostListedFirst, budget_ / 4);
    for (bool more = true; more && parts.size() < wanted && !failed();) {
      more = false;
      std::vector<Part> next;
      for (Part& part : parts) more |= divide(part, next, listings);
      parts.swap(next);
    }
    walks_.reserve(parts.size());
    for (Part& part : parts) walks_.push_back(std::move(part.walk));
    begun_.reserve(maxBegun_);
    walksLeft_ = walks_.size();
  }

  // Puts `part` into `out`: as the parts of its folder's entries, each
  // with its share of the numbers, while each keeps kLeastBits; or, when
  // it is one folder and `listings` allow, with that folder listed; else
  // as it is. True when it may divide further.
  bool divide(Part& part, std::vector<Part>& out, size_t& listings) {
    Stack& stack = part.walk.stack;
    Frame& top = stack.back();
    std::vector<std::pair<size_t, size_t>> runs;  // entries [from, to)
    for (size_t i = 0; i < top.entries.size();) {
      size_t to = i + 1;
      if (!top.entries[i].isDirectory)
        while (to < top.entries.size() && !top.entries[to].isDirectory) ++to;
      runs.emplace_back(i, to);
      i = to;
    }
    const int bits =
        part.bits - static_cast<int>(std::bit_width(runs.size() - 1));
    if (runs.size() >= 2 && bits >= kLeastBits) {
      for (size_t r = 0; r < runs.size(); ++r) {
        Part& piece = out.emplace_back();
        piece.bits = bits;
        piece.walk.order = part.walk.order + (uint64_t{r} << bits);
        // The way down: each frame's folder, for opening again.
        for (size_t f = 0; f + 1 < stack.size(); ++f) {
          Frame& up = piece.walk.stack.emplace_back();
          up.folder = stack[f].folder;
          up.name = stack[f].name;
          up.path = stack[f].path;
        }
        Frame& frame = piece.walk.stack.emplace_back();
        frame.folder = top.folder;
        frame.name = top.name;
        frame.path = top.path;
        const auto at = [&](size_t i) {
          return std::make_move_iterator(top.entries.begin() +
                                         static_cast<std::ptrdiff_t>(i));
        };
        frame.entries.assign(at(runs[r].first), at(runs[r].second));
      }
      return true;
    }
    // Not again into one that could not be opened.
    const bool descends = top.entries.size() == 1 && top.next == 0 &&
                          top.entries[0].isDirectory && listings > 0;
    if (descends) {
      --listings;
      descend(stack);
    }
    out.push_back(std::move(part));
    return descends;
  }

  // Enters the one folder of the top frame of `stack`: opened and listed
  // as the walk would, passed over if it cannot be.
  void descend(Stack& stack) {
    Frame& top = stack.back();
    top.next = 1;
    Frame frame;
    frame.name = top.entries[0].name;
    frame.path = folderPath(*top.path, frame.name);
    platform::Folder folder;
    platform::SystemError error = 0;
    if (!platform::openFolderIn(*top.folder, frame.name, folder, error)) {
      if (platform::isOutOfDescriptors(error))
        fail({ScanFailure::Kind::CannotRead, std::string(*frame.path), error});
      return;
    }
    frame.folder = open_.adopt(std::move(folder));
    error = platform::listFolder(*frame.folder, frame.entries);
    if (platform::isOutOfDescriptors(error)) {
      fail({ScanFailure::Kind::CannotRead, std::string(*frame.path), error});
      return;
    }
    sortEntries(frame.entries);  // what was read, as the walk keeps it
    stack.push_back(std::move(frame));
  }

  // Walks `walk` on until it is done or, with readers, until enough files
  // wait for them; then whoever walks goes reading. True when it is over,
  // everything it found handed out.
  bool walkOn(Walk& walk) {
    // An explicit stack, not recursion: trees can be thousands of levels
    // deep.
    walk.enough = false;
    while (!walk.stack.empty() && !failed() && !walk.enough) step(walk);
    if (walk.enough && !failed()) return false;
    if (!walk.pending.empty()) handOut(walk);
    return true;
  }

  // One entry of the top frame, or the frame left when it has no more.
  void step(Walk& walk) {
    Stack& stack = walk.stack;
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      leaveAhead(top);  // any left after a folder that went away
      retire(walk, std::move(top.folder));
      stack.pop_back();
      return;
    }
    askAhead(top);
    if (waitsOnReader(top)) {
      // Whoever walks it next enters it, once it is listed; this one reads.
      walk.parkOn = top.ahead.front().second.get();
      walk.enough = true;
      return;
    }
    const size_t index = top.next++;
    const platform::DirEntry& entry = top.entries[index];
    const bool isDirectory = entry.isDirectory;
    const bool isFile = entry.isFile;
    // A copy: the stack may grow below, and `top` and `entry` with it.
    std::string name = entry.name;
    if (!hold(walk, stack.size() - 1)) {
      top.next = top.entries.size();  // gone meanwhile: nothing more here
      return;
    }
    if (isDirectory)
      enter(walk, index, std::move(name));
    else
      addFile(walk, std::move(name), isFile);
  }

  // Whether the next entry of `top` is a folder a reader is listing while
  // files wait to be read: better read them than wait, and let the walk
  // go on once the listing is done.
  bool waitsOnReader(const Frame& top) const {
    if (top.ahead.empty() || top.ahead.front().first != top.next) return false;
    return top.ahead.front().second->state == Listing::State::Taken &&
           queued_.load(std::memory_order_relaxed) > 0;
  }

  // Asks the readers to list the next few folders of `top`.
  // Asked for when half of them are taken, so that the readers' queue is
  // locked once for several.
  void askAhead(Frame& top) {
    if (helpers_ == 0 || !top.folder) return;
    top.askedTo = std::max(top.askedTo, top.next + 1);
    if (top.ahead.size() > kListAhead / 2) return;
    const size_t had = top.ahead.size();
    while (top.ahead.size() < kListAhead && top.askedTo < top.entries.size()) {
      const size_t index = top.askedTo++;
      if (!top.entries[index].isDirectory) continue;
      auto listing = makeShared<Listing>();
      listing->parent = top.folder;
      listing->name = top.entries[index].name;
      top.ahead.emplace_back(index, std::move(listing));
    }
    if (top.ahead.size() == had) return;
    std::unique_lock lock = lockSoon(mutex_);
    for (size_t i = had; i < top.ahead.size(); ++i)
      lists_.push_back(top.ahead[i].second);
    wakeOne(lock);
  }

  // Wakes a reader waiting for work, if one is, once `lock` is let go: a
  // reader woken while it is held would at once wait for it again.
  void wakeOne(std::unique_lock<std::mutex>& lock) {
    const bool idle = idle_ > 0;
    lock.unlock();
    if (idle) jobReady_.notify_one();
  }

  // Opens and lists the folder at entry `index` of the top frame, or takes
  // what a reader listed, and pushes it. A folder that cannot be opened is
  // passed over; one that cannot be listed to its end keeps what was read.
  void enter(Walk& walk, size_t index, std::string name) {
    Frame& top = walk.stack.back();
    Frame frame;
    frame.path = folderPath(*top.path, name);
    frame.name = std::move(name);
    std::shared_ptr<Listing> listing;
    if (!top.ahead.empty() && top.ahead.front().first == index) {
      listing = std::move(top.ahead.front().second);
      top.ahead.erase(top.ahead.begin());
    }
    if (listing && takeListing(walk, *listing)) {
      if (!listing->folder) return;
      frame.folder = std::move(listing->folder);
      frame.entries = std::move(listing->entries);
      frame.ahead = std::move(listing->deeper);
      if (!frame.ahead.empty()) frame.askedTo = frame.ahead.back().first + 1;
    } else {
      if (listing) listing->parent.reset();
      if (!openHere(walk, top.folder, frame.name, *frame.path, frame.folder))
        return;
      if (!listHere(walk, frame)) return;
    }
    walk.stack.push_back(std::move(frame));
  }

  // Lists the folder of `frame` within the walk. One that cannot be
  // listed to its end keeps what was read; running out of descriptors
  // waits for the readers' and tries again, then fails the run.
  bool listHere(Walk& walk, Frame& frame) {
    // Any other failure keeps what was read, as a listing that worked.
    if (!retryOutOfDescriptors(walk, *frame.path, [&](auto& error) {
          frame.entries.clear();
          error = platform::listFolder(*frame.folder, frame.entries);
          return !platform::isOutOfDescriptors(error);
        }))
      return false;
    sortEntries(frame.entries);
    return true;
  }

  // True when a reader listed `listing`; false when the walk is to list it
  // itself, which nobody else then does.
  bool takeListing(Walk& walk, Listing& listing) {
    using State = Listing::State;
    State state = State::Waiting;
    if (listing.state.compare_exchange_strong(state, State::Walk)) return false;
    if (state == State::Taken) {
      if (!walk.pending.empty()) handOut(walk);  // keep the readers busy
      std::unique_lock lock(mutex_);
      waitForReaders(lock, [&] {
        state = listing.state;
        return state != State::Taken;
      });
    }
    return state == State::Done;  // else the reader left it to the walk
  }

  // Leaves to the walk what no reader has taken yet of `frame`'s listings
  // ahead, so that none of them holds the frame's folder open.
  void leaveAhead(Frame& frame) {
    for (auto& [index, listing] : frame.ahead) {
      Listing::State waiting = Listing::State::Waiting;
      if (listing->state.compare_exchange_strong(waiting, Listing::State::Walk))
        listing->parent.reset();
    }
  }

  // Lists `listing` on a reader, unless the walk took it first or too many
  // folders are open; then the walk lists it when it gets there.
  void list(const std::shared_ptr<Listing>& listing) {
    // Counted first, so that the walk never sees it taken and not counted.
    ++listing_;
    Listing::State waiting = Listing::State::Waiting;
    if (!listing->state.compare_exchange_strong(waiting,
                                                Listing::State::Taken)) {
      endListing();
      return;
    }
    bool done = false;
    try {
      done = listAhead(*listing);
    } catch (const std::bad_alloc&) {
      // The run fails; the walk must still hear that this one ended.
      listing->folder.reset();
      listing->entries = {};
      fail({ScanFailure::Kind::OutOfMemory, {}, 0});
      done = true;
    }
    // Either way it is not opened from its parent again: the walk opens it
    // from its own frame.
    listing->parent.reset();
    listing->state = done ? Listing::State::Done : Listing::State::Walk;
    endListing();
  }

  // Uncounts a listing, and wakes the walks parked on one that ended and
  // those that wait for readers. A walk marks that it waits before it looks
  // at what it waits for, and this looks at the marks after the change, so
  // one of them sees the other's.
  void endListing() {
    --listing_;
    if (parked_ > 0) {
      std::unique_lock lock = lockSoon(mutex_);
      for (Walk* walk : begun_) {
        if (walk->parked && walk->parkOn->state != Listing::State::Taken) {
          walk->parked = false;
          walk->parkOn = nullptr;
          --parked_;
        }
      }
      wakeOne(lock);
    }
    if (waiters_ == 0) return;
    // A walk looks again under the lock: past it, each has either seen the
    // change or is waiting to be told.
    { const std::lock_guard lock(mutex_); }
    roomForJob_.notify_all();
  }

  // Opens and lists `listing` on a reader, while few enough folders are
  // open. False when out of descriptors: that is no answer, and the walk
  // tries it itself.
  bool listAhead(Listing& listing) {
    if (!open_.reserve(aheadLimit_)) return false;
    platform::Folder folder;
    platform::SystemError error = 0;
    if (!platform::openFolderIn(*listing.parent, listing.name, folder, error)) {
      open_.remove();
      return !platform::isOutOfDescriptors(error);
    }
    listing.folder = open_.share(std::move(folder));
    if (platform::isOutOfDescriptors(
            platform::listFolder(*listing.folder, listing.entries))) {
      listing.folder.reset();
      listing.entries.clear();
      return false;
    }
    sortEntries(listing.entries);
    askDeeper(listing);
    return true;
  }

  // Asks for the listings of the first subfolders of `listing`, just
  // listed ahead: the walk goes down into them next, and would otherwise
  // wait for each level in turn. They go first, as the walk needs them
  // first.
  void askDeeper(Listing& listing) {
    for (size_t i = 0;
         i < listing.entries.size() && listing.deeper.size() < kListDeeper;
         ++i) {
      if (!listing.entries[i].isDirectory) continue;
      auto child = makeShared<Listing>();
      child->parent = listing.folder;
      child->name = listing.entries[i].name;
      listing.deeper.emplace_back(i, std::move(child));
    }
    if (listing.deeper.empty()) return;
    std::unique_lock lock = lockSoon(mutex_);
    auto at = lists_.begin();
    for (const auto& [index, child] : listing.deeper)
      at = lists_.insert(at, child) + 1;
    wakeOne(lock);
  }

  // Opens `name` in `parent` (at `path`) within the walk, within the
  // budget. False when it cannot be opened, or when descriptors ran out,
  // which fails the run.
  bool openHere(Walk& walk, const FolderRef& parent, const std::string& name,
                std::string_view path, FolderRef& out) {
    makeRoom(walk);
    waitForRoom(walk);
    platform::Folder folder;
    const bool opened = retryOutOfDescriptors(walk, path, [&](auto& error) {
      return platform::openFolderIn(*parent, name, folder, error);
    });
    if (opened) out = open_.adopt(std::move(folder));
    return opened;
  }

  // Runs `open(error)`; when descriptors ran out, tries once more after the
  // readers have given theirs back. Still out of them fails the run with
  // `path`: a lack of descriptors is no unreadable entry to pass over.
  template <class Open>
  bool retryOutOfDescriptors(Walk& walk, std::string_view path, Open open) {
    platform::SystemError error = 0;
    if (open(error)) return true;
    if (platform::isOutOfDescriptors(error) && drain(walk) && open(error))
      return true;
    if (platform::isOutOfDescriptors(error))
      fail({ScanFailure::Kind::CannotRead, std::string(path), error});
    return false;
  }

  // Lets go of a folder the walk is done with. The last to hold it closes
  // it, and that is often the walk: with readers, a reader closes it, a
  // batch at a time, so that the close is not on the walk's way.
  void retire(Walk& walk, FolderRef folder) {
    if (!folder || helpers_ == 0) return;
    walk.retired.push_back(std::move(folder));
    if (walk.retired.size() >= kBatch) passRetired(walk);
  }

  // Hands the folders retired so far to the readers.
  void passRetired(Walk& walk) {
    if (walk.retired.empty()) return;
    std::unique_lock lock = lockSoon(mutex_);
    moveRetired(walk);
    wakeOne(lock);
  }

  // Under the mutex. Without memory to hand them over, they are closed
  // here: nothing may throw where this is called.
  void moveRetired(Walk& walk) noexcept {
    try {
      toRelease_.insert(toRelease_.end(),
                        std::make_move_iterator(walk.retired.begin()),
                        std::make_move_iterator(walk.retired.end()));
    } catch (const std::bad_alloc&) {
      // A failed insert moved none of them.
    }
    walk.retired.clear();
  }

  // Closes, on this thread, every retired folder no reader took yet:
  // before the walk waits for descriptors to come back.
  void releaseRetired(Walk& walk) {
    walk.retired.clear();
    std::vector<FolderRef> taken;
    {
      const std::lock_guard lock(mutex_);
      taken.swap(toRelease_);
    }
  }

  // Lets go of the held folder nearest the root but the top, when one more
  // would pass the budget. Folders near the top are the ones used next.
  void makeRoom(Walk& walk) {
    if (open_.count() < budget_) return;
    Stack& stack = walk.stack;
    for (size_t i = 0; i + 1 < stack.size(); ++i) {
      if (stack[i].folder) {
        stack[i].folder.reset();
        leaveAhead(stack[i]);
        return;
      }
    }
  }

  // Waits while too many folders are open and files or listings still in
  // flight may let go of some.
  void waitForRoom(Walk& walk) {
    if (helpers_ == 0 || open_.count() < budget_) return;
    releaseRetired(walk);
    if (open_.count() < budget_) return;
    if (!walk.pending.empty()) handOut(walk);
    std::unique_lock lock(mutex_);
    waitForReaders(lock, [&] {
      return open_.count() < budget_ || (inFlight_ == 0 && listing_ == 0);
    });
  }

  // Waits until no file or listing is in flight; false when there are no
  // readers.
  bool drain(Walk& walk) {
    if (helpers_ == 0) return false;
    releaseRetired(walk);
    if (!walk.pending.empty()) handOut(walk);
    std::unique_lock lock(mutex_);
    waitForReaders(lock, [&] { return inFlight_ == 0 && listing_ == 0; });
    return true;
  }

  // Waits, as a walk, until `done` holds; readers wake it whenever they
  // finish files or a listing.
  template <class Done>
  void waitForReaders(std::unique_lock<std::mutex>& lock, Done done) {
    ++waiters_;
    roomForJob_.wait(lock, done);
    --waiters_;
  }

  // Makes sure the stack's frame `index` is open, opening it again from
  // its nearest held ancestor (or from the root's path) when it was let go.
  bool hold(Walk& walk, size_t index) {
    if (walk.stack[index].folder) return true;
    // Room first: the way down opens folders too.
    makeRoom(walk);
    waitForRoom(walk);
    platform::Folder folder;
    if (!retryOutOfDescriptors(walk, *walk.stack[index].path, [&](auto& error) {
          return openDown(walk.stack, index, folder, error);
        }))
      return false;
    walk.stack[index].folder = open_.adopt(std::move(folder));
    return true;
  }

  // Opens stack[index] from its nearest held ancestor, or from the root's
  // path, into `folder`.
  bool openDown(const Stack& stack, size_t index, platform::Folder& folder,
                platform::SystemError& error) {
    size_t from = index;
    while (from > 0 && !stack[from - 1].folder) --from;
    if (from == 0) {
      if (!platform::openRootFolder(root_, folder, error)) return false;
    } else {
      // Borrow the ancestor's descriptor for the way down.
      if (!platform::openFolderIn(*stack[from - 1].folder, stack[from].name,
                                  folder, error))
        return false;
    }
    for (++from; from <= index; ++from) {
      platform::Folder next;
      if (!platform::openFolderIn(folder, stack[from].name, next, error))
        return false;
      folder = std::move(next);
    }
    return true;
  }

  // A template of the top frame: read here with one reader, else handed
  // out in batches, so that threads meet once per batch, not once per file.
  void addFile(Walk& walk, std::string name, bool listedRegular) {
    const Frame& top = walk.stack.back();
    FileJob job{top.folder, top.path, std::move(name), walk.order++,
                listedRegular};
    if (helpers_ == 0) {
      readFile(job, false, 0, {});
      return;
    }
    walk.pending.push_back(std::move(job));
    if (walk.pending.size() >= kBatch) handOut(walk);
  }

  // Reads `job`: `head` is what a BatchReader read of it, if anything. A
  // file it read whole needs no more; any other is opened here, and one
  // whose head was read goes on after it.
  void readFile(FileJob& job, bool isRoot, unsigned reader,
                const platform::BatchReader::Result& head) {
    using Kind = platform::BatchReader::Result::Kind;
    ScanFailure failure;
    if (head.kind == Kind::Whole) {
      job.folder.reset();
      if (!read_(reader,
                 {nullptr, head.head, *job.dir, job.name, job.order, isRoot},
                 failure))
        fail(std::move(failure));
      return;
    }
    platform::File file;
    platform::SystemError error = 0;
    bool opened = false;
    for (int attempt = 0;; ++attempt) {
      opened = job.folder ? file.openIn(*job.folder, job.name, error)
                          : file.open(root_, error);
      if (opened || !platform::isOutOfDescriptors(error) || helpers_ == 0 ||
          attempt == kOpenAttempts)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    job.folder.reset();  // the folder may close as soon as the file is open
    if (!opened) {
      // Not a regular file, or unreadable below the root: passed over. A
      // lack of memory or descriptors is not unreadability.
      if (error != 0 && (isRoot || error == platform::outOfMemoryError() ||
                         platform::isOutOfDescriptors(error)))
        fail({ScanFailure::Kind::CannotRead, filePath(*job.dir, job.name),
              error});
      return;
    }
    // Kept only when the file still holds it, and reading goes on after.
    std::string_view start;
    if (head.kind == Kind::Head && file.size() >= head.head.size() &&
        file.seek(head.head.size(), error))
      start = head.head;
    if (!read_(reader, {&file, start, *job.dir, job.name, job.order, isRoot},
               failure))
      fail(std::move(failure));
  }

  // Hands the templates `walk` found so far to the readers; waits while
  // too many are in flight, so that memory stays bounded.
  void handOut(Walk& walk) {
    std::unique_lock lock = lockSoon(mutex_);
    if (inFlight_ + walk.pending.size() + kBatch > filesInFlight_ &&
        inFlight_ > 0) {
      // Full: sleep until half has been read, not until the next batch
      // is, so that the walks and the readers meet seldom.
      ++fullWaiters_;
      roomForJob_.wait(lock, [&] { return inFlight_ <= filesInFlight_ / 2; });
      --fullWaiters_;
    }
    inFlight_ += walk.pending.size();
    for (FileJob& job : walk.pending) jobs_.push(std::move(job));
    walk.pending.clear();
    moveRetired(walk);
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    if (jobs_.size() >= filesInFlight_ / 2) walk.enough = true;
    wakeOne(lock);
  }

  // What a reader does next.
  enum class Task { Listing, Walk, Files, Release, Stop };

  // A part a reader may walk now: one begun that nobody walks or waits
  // for, else the next one, while few enough are begun. Under the mutex.
  Walk* walkToTake() {
    for (Walk* walk : begun_)
      if (!walk->held && !walk->parked) return walk;
    if (begun_.size() < maxBegun_ && nextWalk_ < walks_.size())
      return &walks_[nextWalk_];
    return nullptr;
  }

  // Takes the next task, waiting for one: a listing first, as the walks
  // wait for them; a walk when one is free and few files wait, so that no
  // thread runs one alone and none waits for it; else files.
  // `done` files were read since the last task.
  Task nextTask(size_t done, std::array<FileJob, kBatch>& mine, size_t& taken,
                std::shared_ptr<Listing>& listing, Walk*& walk,
                std::vector<FolderRef>& release) {
    std::unique_lock lock = lockSoon(mutex_);
    inFlight_ -= done;
    if (done > 0 &&
        (waiters_ > 0 || (fullWaiters_ > 0 && inFlight_ <= filesInFlight_ / 2)))
      roomForJob_.notify_all();
    ++idle_;
    jobReady_.wait(lock, [&] {
      return walksLeft_ == 0 || !lists_.empty() || !jobs_.empty() ||
             !toRelease_.empty() || walkToTake() != nullptr;
    });
    --idle_;
    release.swap(toRelease_);
    Task task = Task::Stop;
    Walk* free = nullptr;
    if (!lists_.empty() && walksLeft_ > 0) {
      listing = std::move(lists_.front());
      lists_.pop_front();
      task = Task::Listing;
    } else if (jobs_.size() < kBatch * readers_ &&
               (free = walkToTake()) != nullptr) {
      if (free == walks_.data() + nextWalk_) {
        begun_.push_back(free);  // within what was reserved
        ++nextWalk_;
      }
      free->held = true;
      walk = free;
      task = Task::Walk;
    } else if (!jobs_.empty()) {
      // Half of what waits, so that another idle reader gets the rest.
      taken = std::max<size_t>(1, std::min(kBatch, (jobs_.size() + 1) / 2));
      for (size_t i = 0; i < taken; ++i) {
        jobs_.pop(mine[i]);
      }
      queued_.store(jobs_.size(), std::memory_order_relaxed);
      task = Task::Files;
    } else if (!release.empty()) {
      task = Task::Release;
    }
    if (!jobs_.empty() || !lists_.empty() || walkToTake() != nullptr)
      wakeOne(lock);
    return task;
  }

  // Runs `walk` on a reader until enough files wait, and lets it go.
  void takeWalk(Walk& walk) {
    bool over = true;
    try {
      over = walkOn(walk);
    } catch (const std::bad_alloc&) {
      fail({ScanFailure::Kind::OutOfMemory, {}, 0});
    }
    std::unique_lock lock = lockSoon(mutex_);
    moveRetired(walk);  // not left with a walk nobody holds
    walk.held = false;
    if (over) {
      std::erase(begun_, &walk);
      walk.parkOn = nullptr;
      if (--walksLeft_ == 0) {
        lock.unlock();
        jobReady_.notify_all();
        return;
      }
    } else if (walk.parkOn) {
      // Parked until the listing it stopped at ends: taken again at once,
      // it would only stop there again. Marked before the listing is
      // looked at, and the reader looks at the mark after ending it, so
      // one of them sees the other's.
      walk.parked = true;
      ++parked_;
      if (walk.parkOn->state != Listing::State::Taken) {
        walk.parked = false;
        walk.parkOn = nullptr;
        --parked_;
      }
    }
    wakeOne(lock);
  }

  void work(unsigned reader) {
    platform::BatchReader batch;
    try {
      batch.start();
    } catch (const std::bad_alloc&) {
      // Without it every file is read plainly.
    }
    // Taking jobs moves them and never allocates, so running out of memory
    // cannot lose one that the walk counts as in flight.
    std::array<FileJob, kBatch> mine;
    std::vector<FolderRef> release;
    size_t done = 0;
    for (;;) {
      size_t taken = 0;
      std::shared_ptr<Listing> listing;
      Walk* walk = nullptr;
      const Task task = nextTask(done, mine, taken, listing, walk, release);
      done = 0;
      release.clear();  // retired folders, closed off the walk's way
      switch (task) {
        case Task::Listing:
          list(listing);
          break;
        case Task::Walk:
          takeWalk(*walk);
          break;
        case Task::Files:
          readBatch(mine.data(), taken, reader, batch);
          done = taken;
          break;
        case Task::Release:
          break;
        case Task::Stop:
          return;
      }
    }
  }

  // Reads `count` jobs on a reader: those listed as regular files through
  // `batch`, all at once, when it can; the rest, and what it leaves, one by
  // one. Nothing may throw here: memory that runs out fails the run as it
  // would in the walk.
  void readBatch(FileJob* jobs, size_t count, unsigned reader,
                 platform::BatchReader& batch) {
    using Batch = platform::BatchReader;
    static_assert(kBatch <= Batch::kMaxFiles);
    Batch::Request requests[kBatch];
    Batch::Result results[kBatch];
    size_t asked[kBatch];  // each job's request, or kBatch for none
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
      asked[i] = kBatch;
      if (batch.ready() && jobs[i].folder && jobs[i].listedRegular) {
        asked[i] = n;
        requests[n++] = {jobs[i].folder.get(), jobs[i].name.c_str()};
      }
    }
    if (n > 0 && !failed()) batch.read(requests, n, results);
    for (size_t i = 0; i < count; ++i) {
      if (!failed()) {
        try {
          readFile(jobs[i], false, reader,
                   asked[i] < n ? results[asked[i]] : Batch::Result{});
        } catch (const std::bad_alloc&) {
          fail({ScanFailure::Kind::OutOfMemory, {}, 0});
        }
      }
      // Lets go of its folder before the count goes down.
      jobs[i] = FileJob{};
    }
  }

  void fail(ScanFailure failure) {
    std::lock_guard lock(failureMutex_);
    if (failure_.kind == ScanFailure::Kind::None) failure_ = std::move(failure);
    failed_ = true;
  }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  const std::string& root_;
  const unsigned readers_;
  const TemplateReader& read_;
  const size_t budget_;      // folders open at most
  const size_t aheadLimit_;  // readers open folders while fewer are open
  const size_t filesInFlight_;
  OpenFolders open_;
  // Threads beside the calling one that read; with none, the walk reads
  // as it goes.
  size_t helpers_ = 0;
  size_t maxBegun_ = 1;  // parts walked at once at most
  // Every part, in the root's order; made before the readers start.
  std::vector<Walk> walks_;

  std::mutex mutex_;  // guards what follows but the atomics
  std::condition_variable jobReady_, roomForJob_;
  JobQueue jobs_;
  std::atomic<size_t> queued_ = 0;  // jobs_.size(), to read without the lock
  std::deque<std::shared_ptr<Listing>> lists_;
  // Folders the walks are done with, for a reader to let go of.
  std::vector<FolderRef> toRelease_;
  size_t inFlight_ = 0;              // files handed out and not yet read
  size_t idle_ = 0;                  // readers waiting for work
  std::atomic<size_t> listing_ = 0;  // listings readers are at
  // Walks waiting for readers to finish files or listings; and those
  // waiting for room for more files.
  std::atomic<size_t> waiters_ = 0;
  size_t fullWaiters_ = 0;
  std::vector<Walk*> begun_;  // parts begun and not over
  size_t nextWalk_ = 0;       // the first part not begun
  size_t walksLeft_ = 0;      // parts not over: none, and the walk is over
  // Parts parked on a listing; changed under the mutex.
  std::atomic<size_t> parked_ = 0;

  std::mutex failureMutex_;
  ScanFailure failure_;
  std::atomic<bool> failed_ = false;
};

}  // namespace

unsigned readerCount(unsigned threads) {
  if (threads == 0)
    threads = std::clamp(platform::processorCount(), 1u, kMaxThreads);
  const size_t free = platform::freeDescriptors();
  if (free == SIZE_MAX) return threads;
  const size_t fixed = kFixedDescriptors + walkFolderBudget(free);
  const size_t fits = free > fixed + kReaderDescriptors
                          ? (free - fixed) / kReaderDescriptors
                          : 1;
  return static_cast<unsigned>(std::clamp<size_t>(threads, 1, fits));
}

bool walkTemplates(const std::string& root, unsigned readers,
                   const TemplateReader& read, ScanFailure& failure) {
  return TemplateWalk(root, readers, read).run(failure);
}

}  // namespace zuvex
