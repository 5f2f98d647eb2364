// Windows: paths travel as UTF-8 inside zuvex and as UTF-16 at the API.
// Names that are not valid UTF-16 (lone surrogates) are carried as WTF-8,
// so that every listed name can be opened again.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "platform/platform-entries.h"
#include "platform/platform.h"

namespace zuvex::platform {
namespace {

// UTF-16 to WTF-8: lone surrogates encode like other code points.
std::string toUtf8(const wchar_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint16_t>(s[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      const uint32_t low = static_cast<uint16_t>(s[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// WTF-8 (and so UTF-8) to UTF-16. A byte that starts no sequence becomes
// U+FFFD; paths only come from the command line and from listings.
std::wstring toWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80    ? 1
                 : b >= 0xF0 ? 4
                 : b >= 0xE0 ? 3
                 : b >= 0xC0 ? 2
                             : 0;
    uint32_t c = len == 1   ? b
                 : len == 2 ? (b & 0x1F)
                 : len == 3 ? (b & 0x0F)
                            : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      const unsigned char next =
          i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        len = 0;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (len == 0) {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += len;
  }
  return out;
}

std::string reasonFor(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason =
      n > 0 ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason;
}

bool endsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Writes all of `data` to `handle`. A console gets UTF-16, so that non-ASCII
// text shows as it is; files and pipes get the bytes unchanged.
bool writeAll(HANDLE handle, std::string_view data, std::string& error) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    error = reasonFor(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = toWide(data);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD put = 0;
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 15));
      if (!WriteConsoleW(handle, rest.data(), chunk, &put, nullptr) ||
          put == 0) {
        error = reasonFor(GetLastError());
        return false;
      }
      rest.remove_prefix(put);
    }
    return true;
  }
  while (!data.empty()) {
    DWORD put = 0;
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(handle, data.data(), chunk, &put, nullptr) || put == 0) {
      error = reasonFor(GetLastError());
      return false;
    }
    data.remove_prefix(put);
  }
  return true;
}

}  // namespace

std::vector<std::string> commandLine(int, char**) {
  // The C runtime's narrow argv goes through the ANSI code page and loses
  // characters; the wide command line does not.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i)
    args.push_back(toUtf8(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

void prepareProcess() {
  // No error boxes for unreadable drives and the like: failures are values.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::string describeError(SystemError error) {
  return reasonFor(static_cast<DWORD>(error));
}

// A job's memory limit fails allocations alike, whatever it is: nothing
// is reserved on a guess of it.
bool memoryBounded() { return false; }

SystemError outOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

std::wstring extendedPath(std::wstring_view full) {
  std::wstring out;
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    out = full;  // already extended, or a device
  } else if (full.starts_with(L"\\\\")) {
    out =
        L"\\\\?\\UNC\\";  // \\server\share\... becomes \\?\UNC\server\share\...
    out += full.substr(2);
  } else {
    out = L"\\\\?\\";
    out += full;
  }
  // The extended form is taken as it is: only "\" separates, and names are
  // joined on with one.
  std::replace(out.begin() + 4, out.end(), L'/', L'\\');
  while (out.size() > 4 && out.back() == L'\\') out.pop_back();
  return out;
}

std::wstring extendedFullPath(const std::string& path, SystemError& error) {
  if (path.empty()) {  // names nothing, not the current folder
    error = ERROR_PATH_NOT_FOUND;
    return {};
  }
  const std::wstring wide = toWide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(
        wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) {
      error = GetLastError();
      return {};
    }
    if (n < full.size()) {
      full.resize(n);
      return extendedPath(full);
    }
    full.resize(n);  // too small: n is the size needed
  }
}

namespace {

std::wstring joinName(const std::wstring& folder, const std::string& name) {
  std::wstring path = folder;
  path.push_back(L'\\');
  path += toWide(name);
  return path;
}

}  // namespace

PathKind examinePath(const std::string& path, SystemError& error) {
  const std::wstring wide = extendedFullPath(path, error);
  if (wide.empty()) return PathKind::Missing;
  if (endsInSeparator(path)) {
    // A trailing separator follows a final link: ask what an open of the
    // path reaches, which resolves links and junctions.
    HANDLE handle = CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      return PathKind::Missing;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info);
    if (!known) error = GetLastError();
    CloseHandle(handle);
    if (!known) return PathKind::Missing;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
               ? PathKind::Directory
               : PathKind::Other;
  }
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return PathKind::Missing;
  }
  // Links and junctions are reparse points: never directories to the walk.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Other;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory
                                            : PathKind::Other;
}

bool Folder::held() const { return !handle_.empty(); }

void Folder::release() {}  // a path holds no handle

bool openRootFolder(const std::string& path, Folder& folder,
                    SystemError& error) {
  folder.handle_ = extendedFullPath(path, error);
  return !folder.handle_.empty();
}

bool openFolderIn(const Folder& parent, const std::string& name, Folder& folder,
                  SystemError&) {
  folder.handle_ = joinName(parent.handle_, name);
  return true;
}

SystemError listFolder(const Folder& folder, EntrySink& sink) {
  const std::wstring pattern = folder.handle_ + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return GetLastError();
  EntryBatch entries(sink);
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
      continue;
    const DWORD attrs = found.dwFileAttributes;
    const bool isDirectory = (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                             !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    entries.add(toUtf8(name, wcslen(name)), isDirectory
                                                ? EntryBatch::Type::Directory
                                                : EntryBatch::Type::Other);
  } while (FindNextFileW(find, &found));
  const DWORD last = GetLastError();
  FindClose(find);
  entries.flush();
  return last == ERROR_NO_MORE_FILES ? 0 : last;
}

namespace {

// Opens the file at the extended path `wide`, as File::openIn says.
HANDLE openRegular(const std::wstring& wide, uint64_t& size,
                   SystemError& error) {
  error = 0;
  // Opening follows links; a directory cannot be opened this way at all.
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    // A directory (or a link to one) is not a regular file, not a failure.
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      error = 0;
    return nullptr;
  }
  // Device names (CON, NUL, COM1 ...) open devices, whatever the folder.
  LARGE_INTEGER bytes;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return nullptr;
  }
  if (!GetFileSizeEx(file, &bytes)) {
    error = GetLastError();
    CloseHandle(file);
    return nullptr;
  }
  size = bytes.QuadPart > 0 ? static_cast<uint64_t>(bytes.QuadPart) : 0;
  return file;
}

}  // namespace

bool File::openIn(const Folder& folder, const std::string& name,
                  SystemError& error) {
  close();
  handle_ = openRegular(joinName(folder.handle_, name), size_, error);
  return handle_ != nullptr;
}

bool File::open(const std::string& path, SystemError& error) {
  close();
  const std::wstring wide = extendedFullPath(path, error);
  if (wide.empty()) return false;
  handle_ = openRegular(wide, size_, error);
  return handle_ != nullptr;
}

size_t File::read(char* to, size_t size, SystemError& error) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(static_cast<HANDLE>(handle_), to, want, &got, nullptr)) {
    error = GetLastError();
    return 0;
  }
  return got;
}

bool File::seek(uint64_t offset, SystemError& error) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN))
    return true;
  error = GetLastError();
  return false;
}

void File::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// Small blocks from the heap: a system call each would cost more than
// the block.
constexpr size_t kMappedFrom = 2 << 20;

char* allocateBlock(size_t size) {
  void* block = size < kMappedFrom
                    ? std::malloc(size)
                    : VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<char*>(block);
}

void freeBlock(char* block, size_t size) {
  if (block == nullptr) return;
  if (size < kMappedFrom)
    std::free(block);
  else
    VirtualFree(block, 0, MEM_RELEASE);
}

// A page first read is the process's own already.
void populatePages(char*, size_t) {}

// The pages stay until their block is freed.
void discardPages(char*, size_t) {}

// Handles have no limit to raise.
void raiseDescriptorLimit(size_t) {}

size_t freeDescriptors() { return SIZE_MAX; }

// Handles are not counted (see freeDescriptors): no table to size.
void reserveDescriptors(size_t, size_t) {}

// The stack's size is the program's own (linked in), not a user's limit.
size_t mainStackRoom() { return SIZE_MAX; }

unsigned processorCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

int currentProcessor() { return -1; }
void leaveCreatorsProcessor(int) {}

bool isOutOfDescriptors(SystemError error) {
  return error == ERROR_TOO_MANY_OPEN_FILES;
}

// The \\?\ form has no length limit: any depth is reached.
bool isBeyondReach(SystemError) { return false; }

bool writeStandardOutput(std::span<const std::string_view> pieces,
                         std::string& error) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (const std::string_view piece : pieces)
    if (!writeAll(out, piece, error)) return false;
  return true;
}

void writeStandardError(std::string_view data) {
  std::string ignored;
  writeAll(GetStdHandle(STD_ERROR_HANDLE), data, ignored);
}

}  // namespace zuvex::platform
