#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform.h"

namespace zuvex::platform {

std::vector<std::string> commandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

void prepareProcess() {
  // A closed pipe must fail the write, not kill the process unannounced.
  signal(SIGPIPE, SIG_IGN);
  // A closed standard descriptor would be handed to the first file opened,
  // and output meant for it could land there. Hold the slot with a
  // read-only descriptor, so writes to it fail as they would have.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
  }
}

std::string describeError(SystemError error) {
  return std::strerror(static_cast<int>(error));
}

SystemError outOfMemoryError() { return ENOMEM; }

PathKind examinePath(const std::string& path, SystemError& error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    error = static_cast<SystemError>(errno);
    return PathKind::Missing;
  }
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

SystemError listDirectory(const std::string& path,
                          std::vector<DirEntry>& entries) {
  const int fd = open(path.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return static_cast<SystemError>(errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const SystemError error = static_cast<SystemError>(errno);
    close(fd);
    return error;
  }
  SystemError error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = static_cast<SystemError>(errno);
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isDirectory = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
    }
    entries.push_back({name, isDirectory});
  }
  closedir(dir);
  return error;
}

std::string_view readRegularFile(const std::string& path, FileBuffer& buffer,
                                 SystemError& error) {
  error = 0;
  // Non-blocking open: a FIFO without a writer must not stall the run. The
  // type is checked on what was opened, so a swap after a check cannot slip
  // a device or FIFO in.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = static_cast<SystemError>(errno);
    return {};
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = static_cast<SystemError>(errno);
    close(fd);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return {};
  }
  // One byte more than the size, so the read that sees the end needs no
  // further room for a file that did not grow.
  const size_t expected = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  size_t used = 0;
  try {
    buffer.reserve(expected + 1, 0);
    for (;;) {
      if (used == buffer.capacity())
        buffer.reserve(buffer.capacity() + buffer.capacity() / 2 + 4096, used);
      const size_t room = buffer.capacity() - used;
      const ssize_t got = read(fd, buffer.data() + used, room);
      if (got > 0) {
        used += static_cast<size_t>(got);
        // The size fstat gave, and less than asked for: the end, without one
        // more call to hear it (a file growing meanwhile is a race anyway).
        if (used == expected && static_cast<size_t>(got) < room) break;
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        if (got < 0) error = static_cast<SystemError>(errno);
        break;  // end, or an error: keep what was read
      }
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  close(fd);
  return {buffer.data(), used};
}

bool writeStandardOutput(std::string_view data, std::string& error) {
  while (!data.empty()) {
    const ssize_t put = write(STDOUT_FILENO, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An inherited non-blocking descriptor: wait until it takes more.
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    error = put == 0 ? "nothing written" : std::strerror(errno);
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
