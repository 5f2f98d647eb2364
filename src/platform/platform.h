// The little that differs between operating systems. Nothing here prints
// except writeStandardError, and nothing decides an exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvex::platform {

// The program's arguments, the program name first, as UTF-8 where the
// system keeps them as text (Windows) and as given bytes elsewhere.
std::vector<std::string> commandLine(int argc, char** argv);

// Sets up standard streams for a run (binary output, no signal on a closed
// pipe, closed standard descriptors kept from being reused).
void prepareProcess();

// Whether the system bounds the memory the process may take (an
// address-space or data limit). Under a bound, nothing is reserved ahead
// and nothing falls back to a way that takes less once a start fails:
// either would make what a run takes hang on the bound, and a larger bound
// fail a run that a smaller one completes.
bool memoryBounded();

// A system error number: errno on POSIX, GetLastError() on Windows. Zero
// means no error.
using SystemError = unsigned long;

// The system's own text for `error`, as one line.
std::string describeError(SystemError error);

// The system's error number for running out of memory.
SystemError outOfMemoryError();

enum class PathKind { Missing, Directory, Other };

// What `path` names, without following a final symbolic link (a trailing
// separator follows it, as the system's path rules say). For Missing,
// `error` says why it could not be examined.
PathKind examinePath(const std::string& path, SystemError& error);

struct DirEntry {
  std::string name;
  bool isDirectory;  // a real directory; links and junctions are not
  // Listed as a regular file itself, not a link: where listing says so
  // (Linux), such a file may be read by a FileBatch.
  bool isFile = false;
  // Listed as a FIFO, socket or device: never a template, and not opened,
  // since opening a device can itself act.
  bool isSpecial = false;
};

// A folder's entries, for a caller with no container of its own.
using DirEntries = std::vector<DirEntry>;

// Where listFolder puts a folder's entries: a batch at a time, for the
// caller to move into a container of its own choosing (the walk's come
// from its threads' caches).
class EntrySink {
 public:
  // Takes `count` entries, each of which may be moved from.
  virtual void take(DirEntry* entries, size_t count) = 0;

 protected:
  ~EntrySink() = default;
};

// An open folder, to list and to open names in. On POSIX it holds a
// descriptor, so that no path is looked up again from the root and depth is
// not bounded by the path limit; the walk may release it to stay within the
// descriptor limit and open it again from its parent. On Windows it holds
// the folder's full path in the \\?\ form, which has no length limit and
// needs no handle.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept { swap(other); }
  Folder& operator=(Folder&& other) noexcept {
    Folder(std::move(other)).swap(*this);
    return *this;
  }
  ~Folder() { release(); }

  // Whether the folder is open; a released folder must be opened again.
  bool held() const;
  // Closes the folder's descriptor, if it has one.
  void release();

 private:
  friend bool openRootFolder(const std::string&, Folder&, SystemError&);
  friend bool openFolderIn(const Folder&, const std::string&, Folder&,
                           SystemError&);
  friend SystemError listFolder(const Folder&, EntrySink&);
  friend class File;
  friend class FileBatch;
  void swap(Folder& other) noexcept { std::swap(handle_, other.handle_); }
#ifdef _WIN32
  std::wstring handle_;
#else
  int handle_ = -1;
#endif
};

// Opens the folder `path` names, as written; a final link is followed only
// where the path ends in a separator.
bool openRootFolder(const std::string& path, Folder& folder,
                    SystemError& error);

// Opens the folder `name` in `parent`, never through a link.
bool openFolderIn(const Folder& parent, const std::string& name, Folder& folder,
                  SystemError& error);

// Gives `sink` the entries of `folder` ("." and ".." left out) in the
// order the system gives them. Returns why the folder could not be read to
// its end, or 0; entries read before a failure are given all the same.
// Lists a folder once (on Linux it reads the folder's own descriptor to its
// end). Running out of descriptors, where listing needs one, fails before
// anything is read.
SystemError listFolder(const Folder& folder, EntrySink& sink);

// The same, appended to `entries`: any container of DirEntry with
// push_back. (A sink of one's own goes as an EntrySink&.)
template <class Entries>
SystemError listFolder(const Folder& folder, Entries& entries) {
  struct Into final : EntrySink {
    Entries& to;
    explicit Into(Entries& e) : to(e) {}
    void take(DirEntry* from, size_t count) override {
      for (size_t i = 0; i < count; ++i) to.push_back(std::move(from[i]));
    }
  } into(entries);
  return listFolder(folder, static_cast<EntrySink&>(into));
}

class FileBatch;

// A regular file open for reading, read in pieces.
class File {
 public:
  File() = default;
  File(File&& other) noexcept { swap(other); }
  File& operator=(File&& other) noexcept {
    File(std::move(other)).swap(*this);
    return *this;
  }
  ~File() { close(); }

  // Opens `name` in `folder` (through links), or `path` as written. True
  // for a regular file. Anything else gives false with no error and is
  // never read or waited on (FIFOs, devices); a failure to open gives false
  // with `error` set.
  bool openIn(const Folder& folder, const std::string& name,
              SystemError& error);
  bool open(const std::string& path, SystemError& error);

  // Reads up to `size` bytes into `to`; 0 at the end, or on failure with
  // `error` set.
  size_t read(char* to, size_t size, SystemError& error);

  // Goes on reading from `offset`. False on failure, with `error` set.
  bool seek(uint64_t offset, SystemError& error);

  // The size when opened: a short read that reaches it is the end. Not
  // known (kUnknownSize) for a file read on where a FileBatch left it.
  uint64_t size() const { return size_; }
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  void close();

 private:
  friend class FileBatch;
  void swap(File& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(size_, other.size_);
#ifndef _WIN32
    std::swap(batch_, other.batch_);
    std::swap(request_, other.request_);
    std::swap(offset_, other.offset_);
#endif
  }
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  // On the descriptor just opened (`error` 0): true, with its size taken,
  // for a regular file; else closed, with `error` set if fstat failed.
  bool keepRegular(SystemError& error);
  int handle_ = -1;
  // Read on through the batch that opened it instead (FileBatch::goOn):
  // its request there, and where the next read starts.
  FileBatch* batch_ = nullptr;
  size_t request_ = 0;
  uint64_t offset_ = 0;
#endif
  uint64_t size_ = 0;
};

// Opens many regular files and reads the start of each with a few system
// calls for them all (io_uring on Linux), on one thread. A fast path only:
// a file it cannot read whole, or at all, is left to File, which then says
// what it is. Where the system has no such calls, or refuses them, it is
// never ready.
class FileBatch {
 public:
  // Bytes read from the start of each file: most templates whole, the
  // rest going on where the batch left them (goOn), and 256 KiB of heads a
  // reader, which its largest files fill.
  static constexpr size_t kHead = 16 << 10;
  // Files a batch holds at most.
  static constexpr size_t kMaxFiles = 16;

  FileBatch();
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  // Sets up what reading needs; false when the system refuses it. May
  // throw std::bad_alloc.
  bool start();
  // Sets up, on this thread and while no batch starts on another, what
  // `count` batches on other threads will take at their start: on some
  // systems setting up on many threads at once is slow.
  static void prepare(size_t count);
  bool ready() const;

  // A file listed as regular (DirEntry::isFile), by name in its folder.
  struct Request {
    const Folder* folder;
    const char* name;
  };
  struct Result {
    // Whole: `head` is the file. Head: `head` is its start (kHead bytes at
    // most), and more may follow. Plain: nothing read; File reads it all.
    enum class Kind { Whole, Head, Plain };
    Kind kind = Kind::Plain;
    std::string_view head;  // valid until the next read()
    size_t request = 0;     // its place among the requests
  };

  // Opens and reads the `count` (at most kMaxFiles) requests; never waits
  // on anything but the files' own reads, and follows no final link.
  void read(const Request* requests, size_t count, Result* results);

  // Makes `file` read on after the head of `result`, of the last read(),
  // from the file the batch opened: no second open, and no descriptor of
  // the process. False where it cannot; File then opens it by name. Until
  // the next read().
  bool goOn(const Result& result, File& file);

 private:
  friend class File;
  // File::read for a file goOn made.
  size_t readOn(size_t request, uint64_t offset, char* to, size_t size,
                SystemError& error);

  struct State;
  State* state_ = nullptr;
};

// From this size a block is a mapping of the system's own, zeroed; tables
// and arenas that grow past it grow in steps of it.
inline constexpr size_t kLargeBlock = 2 << 20;

// `size` rounded up to whole large blocks.
constexpr size_t wholeLargeBlocks(size_t size) {
  return (size + kLargeBlock - 1) / kLargeBlock * kLargeBlock;
}

// Memory for a block, in pages that come in as they are touched. A block
// from kLargeBlock bytes comes zeroed, fresh from the system. A smaller
// one may come from a region the calling thread fills with such blocks,
// as long as it has room: their memory is not reused once freed. Else it
// is from the heap, or mapped on its own from 64 KiB and given back when
// freed. No huge pages: on a virtual machine whose host takes back the
// guest's free memory, each fresh huge page costs milliseconds of the
// host's faults (see doc/design.md). Throws std::bad_alloc when there is
// none.
char* allocateBlock(size_t size);
void freeBlock(char* block, size_t size);

// Brings in at once, for writing, the pages of a fresh block of
// allocateBlock's from kLargeBlock bytes, still zero: a table read before
// it is written would map each page to the system's shared zero page
// first, and the write would then fault again and interrupt every
// processor the threads run on. Where the system has no such call, or no
// such zero page, nothing.
void populatePages(char* block, size_t size);

// Gives the whole pages within `size` bytes from `from`, in a block of
// allocateBlock's, back to the system where it can: their bytes are lost,
// and the pages come back when next touched.
void discardPages(char* from, size_t size);

// Lets the process hold `wanted` descriptors where its hard limit allows,
// raising the soft one towards it (never lowering it); nothing where the
// system has no such limit to raise.
void raiseDescriptorLimit(size_t wanted);

// How many more descriptors the process may open: its limit less those
// open now (inherited ones included), or SIZE_MAX when it is not bounded
// in descriptors.
size_t freeDescriptors();

// Makes room in the process's descriptor table for `count` descriptors
// beyond those open now, `free` being what freeDescriptors() said, so that
// opening them never grows it; as far as the limit allows. Called while
// the process has one thread (see platform-posix.cc); nothing where the
// system gains nothing by it.
void reserveDescriptors(size_t count, size_t free);

// Processors this process may run on: those of its affinity mask where
// the system has one, so that a run confined to a few of them starts no
// more threads than it has.
unsigned processorCount();

// The processor the calling thread runs on now, or -1 where the system
// does not say.
int currentProcessor();

// Called by a thread just started by one on processor `creator`: moves it
// to the other processor where the process may use two and it was put
// beside its creator. On the EPYC guest's kernel the second of two
// threads was left there for 16–40 ms while the other processor idled
// (see doc/design.md). Elsewhere nothing.
void leaveCreatorsProcessor(int creator);

// Bytes the main thread's stack may still grow by below the caller's
// frame, within its limit; SIZE_MAX where that is not known. Called on the
// main thread.
size_t mainStackRoom();

// True when `error` says the process holds too many open files.
bool isOutOfDescriptors(SystemError error);

// True when `error`, for a path below the root, says the path lies past
// what this system can reach (WASI under Node opens by the host's full
// path, which has a length limit), not that it cannot be read: passing it
// over would lose the files it holds. Never on Linux or Windows, which
// reach any depth.
bool isBeyondReach(SystemError error);

#ifdef _WIN32
// The \\?\ form of a full path as GetFullPathNameW gives it (drive, UNC,
// or already extended), with "\" separators and no trailing one, so that
// names are joined on with one "\".
std::wstring extendedPath(std::wstring_view fullPath);

// The extended form of `path` made absolute against the current folder,
// with "." and ".." resolved; empty on failure, with `error` set.
std::wstring extendedFullPath(const std::string& path, SystemError& error);
#endif

// Writes all of `pieces` to standard output, in order, continuing partial
// writes; several pieces go in one write where the system takes that. On
// failure returns false and sets `error` to the system's reason.
bool writeStandardOutput(std::span<const std::string_view> pieces,
                         std::string& error);
inline bool writeStandardOutput(std::string_view data, std::string& error) {
  return writeStandardOutput(std::span(&data, 1), error);
}

void writeStandardError(std::string_view data);

}  // namespace zuvex::platform
