// The platform calls that name, list and open, answered from a FakeSystem;
// the rest as plain as a test needs. A file opened is a memfd holding its
// content, so the real File::read, seek and close of
// platform-descriptors.cc read it; read and close are wrapped at link time
// (-Wl,--wrap) to interrupt, shorten and fail the reads a test scripts.
#include "fake_platform.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/platform-descriptors.h"
#include "platform/platform-posix.h"
#include "walk/walk-policy.h"

extern "C" {
// With --wrap the linker sends calls of read and close to the __wrap_ functions and binds the
// __real_ names to the system's own. C linkage keeps the names as the linker expects them.
ssize_t __real_read(int fd, void* to, size_t size);
int __real_close(int fd);
ssize_t __wrap_read(int fd, void* to, size_t size);
int __wrap_close(int fd);
}

namespace zuvex::fake {
namespace {

// Not owned: the constructor sets it and the destructor clears it. Calls such as examinePath and
// File::open use it unchecked, so they need a living FakeSystem; the wrapped read and close also
// work without one.
FakeSystem* system = nullptr;
std::mutex systemLock;  // the parallel walk's threads call at once

// "root/a.html" gives "root", and "root" gives an empty string, which ends the recursion in add.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

FakeSystem* current() { return system; }

// The mutex is not recursive: whoever holds this lock must let it go before calling anything that
// takes it, closing a file or releasing a folder included.
std::unique_lock<std::mutex> locked() {
  return std::unique_lock<std::mutex>(systemLock);
}

FakeSystem::FakeSystem() {
  if (system != nullptr) std::abort();  // one at a time
  system = this;
}

FakeSystem::~FakeSystem() { system = nullptr; }

FakeSystem::Node& FakeSystem::add(const std::string& path, bool isFolder) {
  // The name joins its parent's list only when the path is new, so adding a path twice does not
  // list it twice. The iterator outlives the recursive add, since inserting into a std::map moves
  // no node.
  const auto [at, added] = nodes_.try_emplace(path);
  if (added) {
    const std::string parent = parentOf(path);
    if (!parent.empty())
      add(parent, true).names.push_back(path.substr(parent.size() + 1));
  }
  at->second.isFolder = isFolder;
  return at->second;
}

void FakeSystem::folder(const std::string& path) { add(path, true); }

void FakeSystem::file(const std::string& path, const std::string& content) {
  add(path, false).content = content;
}

void FakeSystem::failOpen(const std::string& path, SystemError error,
                          int from) {
  failures_[path] = {error, from};
}

void FakeSystem::failNthOpen(size_t n, SystemError error) {
  // Counted over the fake's whole life. The default 0 matches no open, because the count is raised
  // before it is compared.
  failAt_ = n;
  failAtError_ = error;
}

void FakeSystem::failListing(const std::string& path, size_t count,
                             SystemError error) {
  // at() throws for an unknown path, so the tree must be built before its faults are scripted.
  Node& node = nodes_.at(path);
  node.listed = count;
  node.listError = error;
}

void FakeSystem::readsOf(const std::string& path, size_t piece,
                         int interrupts) {
  Reads& reads = nodes_.at(path).reads;
  reads.piece = piece;
  reads.interrupts = interrupts;
  // Armed here so that the very first read is interrupted too.
  reads.left = interrupts;
}

void FakeSystem::failReadAfter(const std::string& path, size_t bytes,
                               SystemError error) {
  Reads& reads = nodes_.at(path).reads;
  reads.failAfter = bytes;
  reads.error = error;
}

void FakeSystem::growsAtEnd(const std::string& path, const std::string& more) {
  Node& node = nodes_.at(path);
  node.reads.more = more;
  // Taken from the content as it is now, so the file must already hold its final text.
  node.reads.end = node.content.size();
}

void FakeSystem::pathLimit(size_t limit, bool beyondReach) {
  pathLimit_ = limit;
  beyondReach_ = beyondReach;
}

const FakeSystem::Node* FakeSystem::find(const std::string& path) const {
  const auto at = nodes_.find(path);
  return at == nodes_.end() ? nullptr : &at->second;
}

SystemError FakeSystem::open(const std::string& path) {
  // Both counts rise before any check, so failed opens count as well. With from = 2 the first open
  // of a path succeeds and later ones fail.
  const int count = ++opened_[path];
  if (++opens_ == failAt_) return failAtError_;
  if (path.size() > pathLimit_) return ENAMETOOLONG;
  const auto failure = failures_.find(path);
  if (failure != failures_.end() && count >= failure->second.from)
    return failure->second.error;
  return find(path) == nullptr ? ENOENT : 0;
}

bool FakeSystem::beyondReach(SystemError error) const {
  return beyondReach_ && error == ENAMETOOLONG;
}

int FakeSystem::holdFolder(const std::string& path) {
  // Handles start at 0 and are not reused, which leaves -1 to mean no folder.
  folders_[nextFolder_] = path;
  return nextFolder_++;
}

FakeSystem::Reads* FakeSystem::readsAt(int fd) {
  const auto at = files_.find(fd);
  return at == files_.end() ? nullptr : &at->second;
}

}  // namespace zuvex::fake

using zuvex::fake::current;
using zuvex::fake::FakeSystem;
using zuvex::fake::locked;

// A scripted file's read: interrupted, failed or shortened as its script
// says; any other descriptor's as the system reads it.
ssize_t __wrap_read(int fd, void* to, size_t size) {
  auto lock = locked();
  FakeSystem* fake = current();
  FakeSystem::Reads* reads = fake == nullptr ? nullptr : fake->readsAt(fd);
  if (reads == nullptr) {
    lock.unlock();
    return __real_read(fd, to, size);
  }
  // With two interrupts, two calls return EINTR and the third gives bytes; the count is then armed
  // again for the next piece.
  if (reads->left > 0) {
    --reads->left;
    fake->interrupted();
    errno = EINTR;
    return -1;
  }
  if (reads->read >= reads->failAfter) {
    errno = static_cast<int>(reads->error);
    return -1;
  }
  reads->left = reads->interrupts;
  if (!reads->more.empty() && reads->read >= reads->end) {
    const auto end = static_cast<off_t>(reads->end);
    // pwrite leaves the file offset alone, so the read below goes on from the old end into the new
    // bytes.
    if (pwrite(fd, reads->more.data(), reads->more.size(), end) !=
        static_cast<ssize_t>(reads->more.size()))
      std::abort();
    reads->more.clear();
  }
  // Stops short of the failure point: with failAfter 5, a large read gives at most 5 bytes and the
  // next one fails. The subtraction cannot wrap, because the check above has returned once read
  // reaches failAfter.
  size = std::min({size, reads->piece, reads->failAfter - reads->read});
  // Other threads may use the fake during the real read. The pointer stays good as long as this
  // descriptor is not closed meanwhile, since other map entries coming and going do not move it.
  lock.unlock();
  const ssize_t got = __real_read(fd, to, size);
  lock.lock();
  if (got > 0) reads->read += static_cast<size_t>(got);
  return got;
}

int __wrap_close(int fd) {
  {
    const auto lock = locked();
    // Forgotten before the real close: once closed, the number may go to another thread's new
    // file, whose script would then be erased.
    if (FakeSystem* fake = current()) fake->closed(fd);
  }
  return __real_close(fd);
}

namespace zuvex::platform {
namespace {

// Nodes are stored without trailing slashes: "root//" becomes "root", while "/" stays.
std::string trimmed(const std::string& path) {
  std::string kept = path;
  while (kept.size() > 1 && kept.back() == '/') kept.pop_back();
  return kept;
}

const std::string& folderPath(int handle) {
  return current()->folderAt(handle);
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

void prepareProcess() {}
bool memoryBounded() { return false; }

std::string describeError(SystemError error) {
  return std::strerror(static_cast<int>(error));
}

// Neither counts as an open nor meets a scripted fault, so a root can be examined and still fail
// when opened.
PathKind examinePath(const std::string& path, SystemError& error) {
  const auto lock = fake::locked();
  const fake::FakeSystem::Node* node = current()->find(trimmed(path));
  if (node == nullptr) {
    error = ENOENT;
    return PathKind::Missing;
  }
  return node->isFolder ? PathKind::Directory : PathKind::Other;
}

void Folder::release() {
  if (handle_ >= 0) {
    const auto lock = fake::locked();
    current()->releaseFolder(handle_);
  }
  handle_ = -1;
}

namespace {

// Called with the fake locked.
bool openFolder(const std::string& path, int& handle, SystemError& error) {
  FakeSystem& fake = *current();
  error = fake.open(path);
  // Looked up only after open gave no error, so the node exists.
  if (error == 0 && !fake.find(path)->isFolder) error = ENOTDIR;
  if (error != 0) return false;
  handle = fake.holdFolder(path);
  return true;
}

}  // namespace

bool openRootFolder(const std::string& path, Folder& folder,
                    SystemError& error) {
  // Before the lock, because release takes it as well.
  folder.release();
  const auto lock = fake::locked();
  return openFolder(trimmed(path), folder.handle_, error);
}

bool openFolderIn(const Folder& parent, const std::string& name, Folder& folder,
                  SystemError& error) {
  // The folder must not be the parent itself, whose handle would be gone before its path is read.
  folder.release();
  const auto lock = fake::locked();
  return openFolder(joinPath(folderPath(parent.handle_), name), folder.handle_,
                    error);
}

SystemError listFolder(const Folder& folder, EntrySink& sink) {
  // Gathered under the lock and handed over after it, so the sink is free to make platform calls.
  // Entries listed before a scripted failure are still delivered, and the error is returned after
  // them.
  DirEntries entries;
  SystemError error = 0;
  {
    const auto lock = fake::locked();
    FakeSystem& fake = *current();
    const std::string& path = folderPath(folder.handle_);
    const FakeSystem::Node& node = *fake.find(path);
    const size_t count = std::min(node.names.size(), node.listed);
    for (size_t i = 0; i < count; ++i) {
      const bool isFolder = fake.find(joinPath(path, node.names[i]))->isFolder;
      entries.push_back({node.names[i], isFolder, !isFolder});
    }
    error = node.listError;
  }
  for (DirEntry& entry : entries) sink.take(&entry, 1);
  return error;
}

bool File::open(const std::string& path, SystemError& error) {
  // Closing takes the lock through __wrap_close, so it comes before the block that holds it.
  close();
  {
    const auto lock = fake::locked();
    FakeSystem& fake = *current();
    error = fake.open(path);
    if (error != 0) return false;
    const FakeSystem::Node& node = *fake.find(path);
    // Returns false with error still 0, which tells this case from a failed open.
    if (node.isFolder) return false;  // not a regular file
    handle_ = memfd_create("fake", MFD_CLOEXEC);
    if (handle_ < 0 ||
        write(handle_, node.content.data(), node.content.size()) !=
            static_cast<ssize_t>(node.content.size()) ||
        lseek(handle_, 0, SEEK_SET) != 0)
      std::abort();  // the test's machine, not the walk
    // The script is copied, so each open of a path starts it afresh, with nothing read yet.
    fake.scriptReads(handle_, node.reads);
  }
  return keepRegular(error);  // unlocked: it may close
}

bool File::openIn(const Folder& folder, const std::string& name,
                  SystemError& error) {
  std::string path;
  {
    // Held just to look up the folder's path, since open takes the lock itself.
    const auto lock = fake::locked();
    path = joinPath(folderPath(folder.handle_), name);
  }
  return open(path, error);
}

char* allocateBlock(size_t size) {
  void* block = std::calloc(1, size);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<char*>(block);
}

void freeBlock(char* block, size_t) { std::free(block); }
void populatePages(char*, size_t) {}
void discardPages(char*, size_t) {}
void raiseDescriptorLimit(size_t) {}
size_t freeDescriptors() {
  const auto lock = fake::locked();
  return current()->free();
}
void reserveDescriptors(size_t, size_t) {}
unsigned processorCount() { return 1; }
int currentProcessor() { return -1; }
void leaveCreatorsProcessor(int) {}
size_t mainStackRoom() { return SIZE_MAX; }

bool isBeyondReach(SystemError error) {
  const auto lock = fake::locked();
  return current()->beyondReach(error);
}

size_t listedOpenDescriptors(size_t) { return kUncounted; }
void prepareThreads() {}
void prepareOutput(size_t) {}

}  // namespace zuvex::platform
