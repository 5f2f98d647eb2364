// The little that differs between operating systems. Nothing here prints
// except writeStandardError, and nothing decides an exit status.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuvex::platform {

// The program's arguments, the program name first, as UTF-8 where the
// system keeps them as text (Windows) and as given bytes elsewhere.
std::vector<std::string> commandLine(int argc, char** argv);

// Sets up standard streams for a run (binary output, no signal on a closed
// pipe, closed standard descriptors kept from being reused).
void prepareProcess();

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
};

// Appends the entries of directory `path` ("." and ".." left out) in the
// order the system gives them. Returns why the directory could not be opened
// or read to its end, or 0; entries read before a failure are kept.
SystemError listDirectory(const std::string& path,
                          std::vector<DirEntry>& entries);

// Growable byte buffer reused from file to file; never zero-filled.
class FileBuffer {
 public:
  char* data() { return data_.get(); }
  size_t capacity() const { return capacity_; }
  // Grows to at least `size` bytes, keeping the first `keep` bytes.
  void reserve(size_t size, size_t keep) {
    if (size <= capacity_) return;
    if (keep == 0) {  // nothing to carry over: free first, keep the peak low
      data_.reset();
      capacity_ = 0;
    }
    auto grown = std::make_unique_for_overwrite<char[]>(size);
    if (keep > 0) std::memcpy(grown.get(), data_.get(), keep);
    data_ = std::move(grown);
    capacity_ = size;
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

// Reads the regular file that `path` names (through links) into `buffer` and
// returns its bytes. Anything not a regular file gives nothing, with no
// error, and is never read or waited on. When the file cannot be opened or
// read, or the buffer cannot grow, `error` says why and the bytes read
// before the failure are returned.
std::string_view readRegularFile(const std::string& path, FileBuffer& buffer,
                                 SystemError& error);

// Writes all of `data` to standard output, continuing partial writes. On
// failure returns false and sets `error` to the system's reason.
bool writeStandardOutput(std::string_view data, std::string& error);

void writeStandardError(std::string_view data);

}  // namespace zuvex::platform
