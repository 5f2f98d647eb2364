// WebAssembly through WASI preview 1, as Node's WASI runs it: one thread,
// no signals, no memory mappings, no resource limits, and every path
// opened by the host through the full path of its folder. What it does as
// every system of descriptors does is in platform-descriptors.cc.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wasi/api.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "platform/platform-descriptors.h"
#include "platform/platform-entries.h"
#include "platform/platform.h"

// Where the linker ends the data.
extern "C" char __data_end;  // NOLINT(bugprone-reserved-identifier)

namespace zuvex::platform {

namespace {

// What the runner tells of the host in variables of its own, where WASI's
// strings (UTF-8, from Node) cannot carry the bytes: hex, comma-separated.
// Nothing when the variable is unset or not such a list.
std::optional<std::vector<std::string>> hexList(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
  };
  std::vector<std::string> list(1);
  for (const char* at = text; *at != 0; at += 2) {
    if (*at == ',') {
      list.emplace_back();
      --at;  // one character, not two
      continue;
    }
    const int high = digit(at[0]);
    const int low = high < 0 ? -1 : digit(at[1]);
    if (low < 0) return std::nullopt;
    list.back().push_back(static_cast<char>(high * 16 + low));
  }
  return list;
}

// Why the current folder could not be entered, or 0: a relative root then
// fails with it rather than being looked for elsewhere.
SystemError& currentFolderError() {
  static SystemError error = 0;
  return error;
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + std::min(argc, 1));
  if (std::optional<std::vector<std::string>> bytes = hexList("ZUVEX_ARGS")) {
    args.insert(args.end(), bytes->begin(), bytes->end());
  } else {
    args.insert(args.end(), argv + args.size(), argv + argc);
  }
  return args;
}

void prepareProcess() {
  // The module starts in "/": the runner names the current folder, so
  // that a relative root is found where it is on the host, or not at all.
  std::optional<std::string> here;
  if (std::optional<std::vector<std::string>> bytes = hexList("ZUVEX_CWD")) {
    here = bytes->size() == 1 ? bytes->front() : std::string();
  } else if (const char* pwd = std::getenv("PWD")) {
    here = pwd;
  }
  if (!here) return;
  if (here->empty() || here->front() != '/') {
    currentFolderError() = ENOENT;
  } else if (chdir(here->c_str()) != 0) {
    currentFolderError() = static_cast<SystemError>(errno);
  }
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

// The runner's bound on the module's memory changes nothing: nothing is
// reserved ahead and nothing falls back.
bool memoryBounded() { return false; }

namespace {

std::vector<std::string> pathParts(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool hasParent(const std::vector<std::string>& parts) {
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// Takes the part `next` names as the next step of a resolved path: a
// folder is stepped into; a link's target goes in front of the parts
// left. False with `error` set for anything else.
bool stepInto(std::string& resolved, std::string next,
              std::vector<std::string>& rest, int& links, SystemError& error) {
  constexpr int kMostLinks = 40;  // as Linux follows
  struct stat st;
  if (lstat(next.c_str(), &st) != 0) {
    error = static_cast<SystemError>(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    resolved = std::move(next);
    return true;
  }
  if (!S_ISLNK(st.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  char target[4096];
  const ssize_t length = readlink(next.c_str(), target, sizeof target);
  if (length <= 0 || ++links > kMostLinks) {
    error = length < 0    ? static_cast<SystemError>(errno)
            : length == 0 ? ENOENT
                          : ELOOP;
    return false;
  }
  const std::vector<std::string> parts = pathParts({target, size_t(length)});
  rest.insert(rest.end(), parts.rbegin(), parts.rend());
  if (target[0] == '/') resolved.clear();
  return true;
}

// The root as the host is to open it. Node's WASI resolves ".." as text,
// so "l/.." would name the folder holding the link l, where the system
// names the parent of l's target: every link before a ".." is resolved
// here, as the system would. "" with `error` set where the current folder
// is unknown or a part before a ".." cannot be followed.
std::string rootOnHost(const std::string& root, SystemError& error) {
  const bool relative = root.empty() || root.front() != '/';
  if (relative && currentFolderError() != 0) {
    error = currentFolderError();
    return {};
  }
  std::vector<std::string> rest = pathParts(root);
  if (!hasParent(rest)) return root;
  std::string resolved;  // no link in it, "" for "/"
  if (relative) {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) {
      error = static_cast<SystemError>(errno);
      return {};
    }
    resolved = here == std::string_view("/") ? "" : here;
  }
  std::reverse(rest.begin(), rest.end());  // the next part last
  for (int links = 0; !rest.empty();) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      resolved.erase(std::min(resolved.size(), resolved.rfind('/')));
      continue;
    }
    std::string next = resolved;
    next += '/';
    next += part;
    if (!hasParent(rest)) {
      resolved = std::move(next);  // the host follows what is left itself
    } else if (!stepInto(resolved, std::move(next), rest, links, error)) {
      return {};
    }
  }
  if (resolved.empty() || root.back() == '/') resolved.push_back('/');
  return resolved;
}

}  // namespace

PathKind examinePath(const std::string& path, SystemError& error) {
  // An empty path would be the current folder here; it names nothing.
  if (path.empty()) {
    error = ENOENT;
    return PathKind::Missing;
  }
  const std::string onHost = rootOnHost(path, error);
  if (onHost.empty()) return PathKind::Missing;
  return examineNoFollow(onHost.c_str(), error);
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

// The host's path of `name` in the folder at `dir`. Only "/" separates
// there, and a backslash is part of a name: not so in the paths the walk
// shows in its messages (joinPath in walk-policy.h), which serve Windows.
std::string hostPath(const std::string& dir, const std::string& name) {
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
  std::string onHost = rootOnHost(path, error);
  if (onHost.empty()) return false;
  folder.handle_ = openFolder(-1, onHost, onHost, error);
  return folder.handle_ >= 0;
}

bool openFolderIn(const Folder& parent, const std::string& name, Folder& folder,
                  SystemError& error) {
  folder.release();
  folder.handle_ = openFolder(parent.handle_, name,
                              hostPath(pathOf(parent.handle_), name), error);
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
      handle_ = ::open(hostPath(pathOf(folder.handle_), name).c_str(),
                       O_RDONLY | O_NONBLOCK);
      error = handle_ < 0 ? static_cast<SystemError>(errno) : 0;
    }
  } else {
    handle_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (handle_ < 0) error = static_cast<SystemError>(errno);
  }
  if (handle_ < 0) return false;
  return keepRegular(error);
}

bool File::open(const std::string& path, SystemError& error) {
  if (path.empty()) {  // not the current folder
    error = ENOENT;
    return false;
  }
  const std::string onHost = rootOnHost(path, error);
  return !onHost.empty() && openIn(Folder(), onHost, error);
}

// No mappings: blocks come from the heap, those from kLargeBlock zeroed as
// the contract says. Memory the heap grows into comes zeroed from the
// module's memory, and the heap never shrinks: only what lies below where
// it ended before is cleared, where calloc would clear it all.
char* allocateBlock(size_t size) {
  if (size < kLargeBlock) {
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

// A module's memory is the module's own from the start.
void populatePages(char*, size_t) {}

// A module's memory never shrinks.
void discardPages(char*, size_t) {}

// WASI has no descriptor limit to ask or raise: the host's is Node's own.
void raiseDescriptorLimit(size_t) {}

// The runner counts what is free where it can; else a fixed count, well
// within any host's, keeps the walk's folders few.
size_t freeDescriptors() {
  const char* counted = std::getenv("ZUVEX_DESCRIPTORS");
  if (counted == nullptr || *counted < '0' || *counted > '9') return 256;
  return std::strtoul(counted, nullptr, 10);
}

// No threads share the table.
void reserveDescriptors(size_t, size_t) {}

unsigned processorCount() { return 1; }
int currentProcessor() { return -1; }
void leaveCreatorsProcessor(int) {}

size_t mainStackRoom() {
  // The stack grows down towards the end of the data (address 0 where the
  // stack comes first, as the toolchain links it).
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const auto data = reinterpret_cast<uintptr_t>(&__data_end);
  return here > data ? here - data : here;
}

bool isBeyondReach(SystemError error) { return error == ENAMETOOLONG; }

// The host's pipes are its own.
void prepareOutput(size_t) {}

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
