// Windows: paths travel as UTF-8 inside zuvex and as UTF-16 at the API.
// Names that are not valid UTF-16 (lone surrogates) are carried as WTF-8,
// so that every listed name can be opened again.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "platform.h"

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
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      const unsigned char next = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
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
  std::string reason = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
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
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 15));
      if (!WriteConsoleW(handle, rest.data(), chunk, &put, nullptr) || put == 0) {
        error = reasonFor(GetLastError());
        return false;
      }
      rest.remove_prefix(put);
    }
    return true;
  }
  while (!data.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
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
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i], wcslen(wide[i])));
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

SystemError outOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

PathKind examinePath(const std::string& path, SystemError& error) {
  const std::wstring wide = toWide(path);
  if (endsInSeparator(path)) {
    // A trailing separator follows a final link: ask what an open of the
    // path reaches, which resolves links and junctions.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      return PathKind::Missing;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info);
    if (!known) error = GetLastError();
    CloseHandle(handle);
    if (!known) return PathKind::Missing;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory
                                                              : PathKind::Other;
  }
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return PathKind::Missing;
  }
  // Links and junctions are reparse points: never directories to the walk.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Other;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Other;
}

SystemError listDirectory(const std::string& path, std::vector<DirEntry>& entries) {
  std::wstring pattern = toWide(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
    pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return GetLastError();
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
      continue;
    const DWORD attrs = found.dwFileAttributes;
    entries.push_back({toUtf8(name, wcslen(name)),
                       (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)});
  } while (FindNextFileW(find, &found));
  const DWORD last = GetLastError();
  FindClose(find);
  return last == ERROR_NO_MORE_FILES ? 0 : last;
}

std::string_view readRegularFile(const std::string& path, FileBuffer& buffer,
                                 SystemError& error) {
  error = 0;
  const std::wstring wide = toWide(path);
  // Opening follows links; a directory cannot be opened this way at all.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    // A directory (or a link to one) is not a regular file, not a failure.
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      error = 0;
    return {};
  }
  // Device names (CON, NUL, COM1 ...) open devices, whatever the folder.
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {};
  }
  if (!GetFileSizeEx(file, &size)) {
    error = GetLastError();
    CloseHandle(file);
    return {};
  }
  const size_t expected = size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
  size_t used = 0;
  try {
    buffer.reserve(expected + 1, 0);
    for (;;) {
      if (used == buffer.capacity())
        buffer.reserve(buffer.capacity() + buffer.capacity() / 2 + 4096, used);
      DWORD got = 0;
      const DWORD want =
          static_cast<DWORD>(std::min<size_t>(buffer.capacity() - used, 1u << 30));
      if (!ReadFile(file, buffer.data() + used, want, &got, nullptr)) {
        error = GetLastError();
        break;  // keep what was read
      }
      if (got == 0) break;
      used += got;
      if (used == expected && got < want) break;  // the whole size, read short: the end
    }
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  CloseHandle(file);
  return {buffer.data(), used};
}

bool writeStandardOutput(std::string_view data, std::string& error) {
  return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), data, error);
}

void writeStandardError(std::string_view data) {
  std::string ignored;
  writeAll(GetStdHandle(STD_ERROR_HANDLE), data, ignored);
}

}  // namespace zuvex::platform
