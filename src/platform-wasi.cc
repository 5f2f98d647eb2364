// WebAssembly through WASI preview 1, as Node's WASI runs it: one thread,
// no signals, no memory mappings, no resource limits, and every path
// opened by the host through the full path of its folder.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wasi/api.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform-entries.h"
#include "platform.h"

// Where the linker ends the data.
extern "C" char __data_end;  // NOLINT(bugprone-reserved-identifier)

namespace zuvex::platform {

std::vector<std::string> commandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

void prepareProcess() {
  // The module starts in "/": the runner names the current folder, so
  // that a relative root is found where it is on the host.
  if (const char* here = std::getenv("PWD"); here != nullptr && *here == '/')
    chdir(here);
}

std::string describeError(SystemError error) {
  // The texts of the Linux build, where the C library's own differ, so
  // that a message reads the same on every host.
  switch (error) {
    case EMFILE:
      return "Too many open files";
    case ENOMEM:
      return "Cannot allocate memory";
    case ENAMETOOLONG:
      return "File name too long";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EIO:
      return "Input/output error";
    case EBUSY:
      return "Device or resource busy";
    case EOVERFLOW:
      return "Value too large for defined data type";
    case ESPIPE:
      return "Illegal seek";
    case EDQUOT:
      return "Disk quota exceeded";
    case EXDEV:
      return "Invalid cross-device link";
    default:
      return std::strerror(static_cast<int>(error));
  }
}

SystemError outOfMemoryError() { return ENOMEM; }

PathKind examinePath(const std::string& path, SystemError& error) {
  // An empty path would be the current folder here; it names nothing.
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) {
    error = static_cast<SystemError>(path.empty() ? ENOENT : errno);
    return PathKind::Missing;
  }
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

namespace {

// Each open folder's path, by descriptor. A host that resolves links
// itself refuses one that leads out of the folder it is opened in
// (ENOTCAPABLE): it is followed from this path instead.
std::vector<std::string>& folderPaths() {
  static std::vector<std::string> paths;
  return paths;
}

void recordPath(int fd, std::string path) {
  std::vector<std::string>& paths = folderPaths();
  if (paths.size() <= static_cast<size_t>(fd)) paths.resize(fd + size_t{1});
  paths[fd] = std::move(path);
}

const std::string& pathOf(int fd) { return folderPaths()[fd]; }

std::string joinPath(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

// What the walk asks of what it opens: files to read, folders to list and
// to open in. Node's WASI gives a descriptor no more than its folder may
// hand on.
constexpr __wasi_rights_t kFileRights =
    __WASI_RIGHTS_FD_READ | __WASI_RIGHTS_FD_SEEK | __WASI_RIGHTS_FD_TELL |
    __WASI_RIGHTS_FD_FILESTAT_GET;
constexpr __wasi_rights_t kFolderRights =
    __WASI_RIGHTS_FD_READDIR | __WASI_RIGHTS_PATH_OPEN |
    __WASI_RIGHTS_PATH_FILESTAT_GET | __WASI_RIGHTS_FD_FILESTAT_GET;

// Opens `name` in the folder `at` with one call (the C library's openat
// first asks for the folder's rights), not resolving links itself: Node's
// WASI then leaves a final link to the host, which follows it wherever
// it leads, as the native tool's open does. -1 with `error` set.
int openNameIn(int at, const std::string& name, __wasi_oflags_t oflags,
               __wasi_rights_t rights, __wasi_rights_t inheriting,
               __wasi_fdflags_t fdflags, SystemError& error) {
  __wasi_fd_t fd = 0;
  if (const __wasi_errno_t failed = __wasi_path_open(
          at, 0, name.c_str(), oflags, rights, inheriting, fdflags, &fd)) {
    error = failed;
    return -1;
  }
  return static_cast<int>(fd);
}

// Opens a folder, by its path through the C library (which finds it from
// the current folder or a preopened one) or by name in `at`, keeping its
// path; -1 with `error` set. A final link is not followed where the host
// can refuse it (Node's WASI cannot: a folder swapped for a link after
// its listing may be entered).
int openFolder(int at, const std::string& name, std::string path,
               SystemError& error) {
  int fd = -1;
  if (at < 0) {
    fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) error = static_cast<SystemError>(errno);
  } else {
    fd = openNameIn(at, name, __WASI_OFLAGS_DIRECTORY, kFolderRights,
                    kFolderRights | kFileRights, 0, error);
  }
  if (fd >= 0) recordPath(fd, std::move(path));
  return fd;
}

}  // namespace

bool Folder::held() const { return handle_ >= 0; }

void Folder::release() {
  if (handle_ >= 0) {
    folderPaths()[handle_].clear();
    ::close(handle_);
  }
  handle_ = -1;
}

bool openRootFolder(const std::string& path, Folder& folder,
                    SystemError& error) {
  folder.release();
  folder.handle_ = openFolder(-1, path, path, error);
  return folder.handle_ >= 0;
}

bool openFolderIn(const Folder& parent, const std::string& name, Folder& folder,
                  SystemError& error) {
  folder.release();
  folder.handle_ = openFolder(parent.handle_, name,
                              joinPath(pathOf(parent.handle_), name), error);
  return folder.handle_ >= 0;
}

namespace {

// What a listing says an entry is; a link, or what it does not say, is
// looked at without following it.
EntryBatch::Type typeOf(int folder, const char* name, __wasi_filetype_t type) {
  if (type == __WASI_FILETYPE_UNKNOWN) {
    __wasi_filestat_t st;
    if (__wasi_path_filestat_get(folder, 0, name, &st) == 0) type = st.filetype;
  }
  switch (type) {
    case __WASI_FILETYPE_DIRECTORY:
      return EntryBatch::Type::Directory;
    case __WASI_FILETYPE_BLOCK_DEVICE:
    case __WASI_FILETYPE_CHARACTER_DEVICE:
    case __WASI_FILETYPE_SOCKET_DGRAM:
    case __WASI_FILETYPE_SOCKET_STREAM:  // FIFOs too
      return EntryBatch::Type::Special;
    default:
      return EntryBatch::Type::Other;  // files are read by File alone
  }
}

}  // namespace

SystemError listFolder(const Folder& folder, EntrySink& sink) {
  // One buffer for every listing: there is one thread. Each call lists the
  // folder again from the host's path, so a large buffer saves calls.
  alignas(__wasi_dirent_t) static uint8_t buffer[64 << 10];
  EntryBatch entries(sink);
  __wasi_dircookie_t cookie = __WASI_DIRCOOKIE_START;
  for (;;) {
    __wasi_size_t used = 0;
    if (const __wasi_errno_t error = __wasi_fd_readdir(
            folder.handle_, buffer, sizeof buffer, cookie, &used)) {
      entries.flush();
      return error;
    }
    size_t at = 0;
    bool any = false;
    // Records in a row, the last one cut off where the buffer is full.
    while (used - at >= sizeof(__wasi_dirent_t)) {
      __wasi_dirent_t entry;
      std::memcpy(&entry, buffer + at, sizeof entry);
      const size_t end = at + sizeof entry + entry.d_namlen;
      if (end > used) break;
      const std::string_view name(
          reinterpret_cast<const char*>(buffer + at + sizeof entry),
          entry.d_namlen);
      if (name != "." && name != "..") {
        std::string owned(name);
        const EntryBatch::Type type =
            typeOf(folder.handle_, owned.c_str(), entry.d_type);
        entries.add(std::move(owned), type);
      }
      cookie = entry.d_next;
      at = end;
      any = true;
    }
    if (used < sizeof buffer) break;  // the end of the folder
    if (!any) {                       // an entry longer than the buffer
      entries.flush();
      return EIO;
    }
  }
  entries.flush();
  return 0;
}

bool File::openIn(const Folder& folder, const std::string& name,
                  SystemError& error) {
  close();
  error = 0;
  // Non-blocking: a FIFO without a writer must not stall the run (the
  // listing cannot tell a FIFO). The type is checked on what was opened.
  if (folder.handle_ >= 0) {
    handle_ = openNameIn(folder.handle_, name, 0, kFileRights, 0,
                         __WASI_FDFLAGS_NONBLOCK, error);
    // Where the host refuses a final link unresolved, or one that leads
    // out of its folder, the C library follows it from the folder's path.
    if (handle_ < 0 && (error == ELOOP || error == ENOTCAPABLE)) {
      handle_ = ::open(joinPath(pathOf(folder.handle_), name).c_str(),
                       O_RDONLY | O_NONBLOCK);
      error = handle_ < 0 ? static_cast<SystemError>(errno) : 0;
    }
  } else {
    handle_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (handle_ < 0) error = static_cast<SystemError>(errno);
  }
  if (handle_ < 0) return false;
  struct stat st;
  if (fstat(handle_, &st) != 0) error = static_cast<SystemError>(errno);
  if (error != 0 || !S_ISREG(st.st_mode)) {
    close();
    return false;
  }
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

bool File::open(const std::string& path, SystemError& error) {
  if (path.empty()) {  // not the current folder
    error = ENOENT;
    return false;
  }
  return openIn(Folder(), path, error);
}

size_t File::read(char* to, size_t size, SystemError& error) {
  for (;;) {
    const ssize_t got = ::read(handle_, to, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    error = static_cast<SystemError>(errno);
    return 0;
  }
}

bool File::seek(uint64_t offset, SystemError& error) {
  if (lseek(handle_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

void File::close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

// No mappings: blocks come from the heap, those from kHugePage zeroed as
// the contract says. Memory the heap grows into comes zeroed from the
// module's memory, and the heap never shrinks: only what lies below where
// it ended before is cleared, where calloc would clear it all.
char* allocateBlock(size_t size) {
  if (size < kHugePage) {
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<char*>(block);
  }
  const auto* const end = static_cast<const char*>(sbrk(0));
  auto* const block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) throw std::bad_alloc();
  if (block < end)
    std::memset(block, 0, std::min(size, static_cast<size_t>(end - block)));
  return block;
}

void freeBlock(char* block, size_t) { std::free(block); }

// WASI has no descriptor limit to ask: the host's is Node's own. A fixed
// budget, well within any host's, keeps the walk's folders few.
size_t freeDescriptors() { return 256; }

unsigned processorCount() { return 1; }

size_t mainStackRoom() {
  // The stack grows down towards the end of the data (address 0 where the
  // stack comes first, as the toolchain links it).
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const auto data = reinterpret_cast<uintptr_t>(&__data_end);
  return here > data ? here - data : here;
}

bool isOutOfDescriptors(SystemError error) {
  return error == EMFILE || error == ENFILE;
}

bool isBeyondReach(SystemError error) { return error == ENAMETOOLONG; }

bool writeStandardOutput(std::string_view data, std::string& error) {
  while (!data.empty()) {
    const ssize_t put = write(STDOUT_FILENO, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      // A host descriptor left non-blocking: wait until it takes more.
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0) continue;
    }
    error = put == 0 ? "nothing written" : describeError(errno);
    return false;
  }
  return true;
}

void writeStandardError(std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(STDERR_FILENO, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace zuvex::platform

// The WebAssembly C++ runtime is built without exceptions, so nothing can
// be unwound: a throw, which in this program means memory ran out, ends
// the run as memory running out does, through the new-handler main sets.
extern "C" {

[[noreturn]] static void endAsOutOfMemory() {
  if (const std::new_handler handler = std::get_new_handler()) handler();
  __builtin_trap();  // a handler must not return
}

// NOLINTBEGIN(bugprone-reserved-identifier): the C++ runtime's own names
void* __cxa_allocate_exception(size_t) { endAsOutOfMemory(); }
void __cxa_throw(void*, void*, void (*)(void*)) { endAsOutOfMemory(); }
void __cxa_rethrow() { endAsOutOfMemory(); }
// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"
