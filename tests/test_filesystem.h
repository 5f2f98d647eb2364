// The tests' std::filesystem as zuvex::fs. The WebAssembly build's C++
// library has none: there it is the little of it the tests use, over the
// POSIX calls WASI has (no permissions, which WASI cannot set).
#pragma once

#ifndef __wasi__
#include <filesystem>

namespace zuvex {
namespace fs = std::filesystem;
}  // namespace zuvex

#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zuvex::fs {

// Holds the text as given, with nothing normalized: "a//b" and "a/b" compare unequal.
class path {
 public:
  path() = default;
  path(std::string text) : text_(std::move(text)) {}  // NOLINT: as std's
  path(const char* text) : text_(text) {}             // NOLINT: as std's
  // As a string, for the streams' constructors.
  operator const std::string&() const { return text_; }  // NOLINT

  const std::string& string() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  // "a/b" gives "a", "/a" gives "/" rather than an empty path, and a name without a slash gives an
  // empty path.
  path parent_path() const {
    const size_t slash = text_.rfind('/');
    if (slash == std::string::npos) return {};
    return text_.substr(0, slash == 0 ? 1 : slash);
  }
  // Adds a slash only where one is needed, so "a/" and "a" both join with "b" to "a/b", and an
  // empty left side stays without one. Unlike std's, an absolute right side does not replace the
  // left.
  path& operator/=(const path& name) {
    if (!text_.empty() && text_.back() != '/') text_ += '/';
    text_ += name.text_;
    return *this;
  }
  friend path operator/(path dir, const path& name) { return dir /= name; }
  friend bool operator==(const path&, const path&) = default;

 private:
  std::string text_;
};

// A failure where std's would throw: this build cannot unwind.
[[noreturn]] inline void failed(const char* what, const path& at) {
  // Prints the current errno, so callers must get here before another call can change it.
  std::fprintf(stderr, "%s %s: %s\n", what, at.c_str(), std::strerror(errno));
  std::abort();
}

inline std::error_code lastError() { return {errno, std::generic_category()}; }

inline path temp_directory_path() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// True only when this call made the folder. One that is already there gives false without an
// error, which create_directories relies on.
inline bool create_directory(const path& dir, std::error_code& error) {
  error.clear();
  if (mkdir(dir.c_str(), 0755) == 0) return true;
  struct stat st;
  // The order matters: for any errno but EEXIST, stat is not called, so mkdir's own error is the
  // one recorded. As stat follows links, a link to a folder passes as a folder.
  if (errno != EEXIST || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    error = lastError();
  return false;
}

inline bool create_directory(const path& dir) {
  std::error_code error;
  const bool made = create_directory(dir, error);
  if (error) failed("cannot make", dir);
  return made;
}

inline void create_directories(const path& dir) {
  const std::string& text = dir.string();
  // Starts at 1 so that the root slash does not yield an empty name. For "/t/a/b" it makes "/t",
  // "/t/a" and, when no slash is left and substr takes the whole text, "/t/a/b".
  for (size_t at = text.find('/', 1);; at = text.find('/', at + 1)) {
    create_directory(text.substr(0, at));
    if (at == std::string::npos) return;
  }
}

inline bool is_directory(const path& at) {
  struct stat st;
  return stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a folder holds, read at once.
class directory_entry {
 public:
  directory_entry(zuvex::fs::path at, bool regular)
      : path_(std::move(at)), regular_(regular) {}
  const zuvex::fs::path& path() const { return path_; }
  bool is_regular_file() const { return regular_; }

 private:
  zuvex::fs::path path_;
  bool regular_;
};

class directory_iterator {
 public:
  // Reads the whole listing and closes it before anyone iterates. That lets remove_all delete
  // entries while looping, and keeps its recursion from holding a descriptor for each level.
  explicit directory_iterator(const path& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) failed("cannot list", dir);
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      const path at = dir / name;
      // By lstat, a link is not regular even where it leads to a regular file; an entry that
      // cannot be examined is not regular either.
      entries_.emplace_back(at,
                            lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    }
    closedir(listing);
  }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<directory_entry> entries_;
};

inline bool remove(const path& at) {
  // Takes a file, a link or an empty folder: what unlink refuses is tried with rmdir. Only a
  // missing path returns false; other failures abort.
  if (unlink(at.c_str()) == 0 || rmdir(at.c_str()) == 0) return true;
  if (errno != ENOENT) failed("cannot remove", at);
  return false;
}

// Removes `at` and all it holds, never through a link.
inline void remove_all(const path& at, std::error_code& error) {
  error.clear();
  struct stat st;
  // A path that is not there counts as removed, without an error.
  if (lstat(at.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const directory_entry& entry : directory_iterator(at)) {
      remove_all(entry.path(), error);
      // Must stop here: the next entry's call would clear the error and hide the failure.
      if (error) return;
    }
    if (rmdir(at.c_str()) != 0) error = lastError();
  } else if (unlink(at.c_str()) != 0) {
    error = lastError();
  }
}

inline void remove_all(const path& at) {
  std::error_code error;
  remove_all(at, error);
  if (error) failed("cannot remove", at);
}

inline void create_symlink(const path& target, const path& link,
                           std::error_code& error) {
  error.clear();
  if (symlink(target.c_str(), link.c_str()) != 0) error = lastError();
}

inline void create_symlink(const path& target, const path& link) {
  std::error_code error;
  create_symlink(target, link, error);
  if (error) failed("cannot link", link);
}

inline void create_directory_symlink(const path& target, const path& link,
                                     std::error_code& error) {
  // POSIX has one kind of symbolic link, whatever the target is.
  create_symlink(target, link, error);
}

inline void create_directory_symlink(const path& target, const path& link) {
  create_symlink(target, link);
}

}  // namespace zuvex::fs
#endif
