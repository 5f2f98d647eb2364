// What every system of file descriptors does alike, POSIX and WASI: files
// read, sought and closed, a file just opened kept only when regular,
// standard output and error written, and the errors that say memory or
// descriptors ran out.
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform-descriptors.h"
#include "platform/platform.h"

namespace zuvex::platform {

SystemError outOfMemoryError() { return ENOMEM; }

bool isOutOfDescriptors(SystemError error) {
  return error == EMFILE || error == ENFILE;
}

PathKind examineNoFollow(const char* path, SystemError& error) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    error = static_cast<SystemError>(errno);
    return PathKind::Missing;
  }
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

bool Folder::held() const { return handle_ >= 0; }

bool File::keepRegular(SystemError& error) {
  struct stat st;
  if (fstat(handle_, &st) != 0) error = static_cast<SystemError>(errno);
  if (error != 0 || !S_ISREG(st.st_mode)) {
    close();
    return false;
  }
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

size_t File::read(char* to, size_t size, SystemError& error) {
  if (batch_ != nullptr) {
    const size_t got = batch_->readOn(request_, offset_, to, size, error);
    offset_ += got;
    return got;
  }
  for (;;) {
    const ssize_t got = ::read(handle_, to, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    error = static_cast<SystemError>(errno);
    return 0;
  }
}

bool File::seek(uint64_t offset, SystemError& error) {
  if (batch_ != nullptr) {
    offset_ = offset;
    return true;
  }
  if (lseek(handle_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

void File::close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  batch_ = nullptr;  // the batch's next open puts another file in its place
}

bool writeStandardOutput(std::span<const std::string_view> pieces,
                         std::string& error) {
  size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  prepareOutput(total);
  constexpr size_t kMostAtOnce = 64;  // far below any system's IOV_MAX
  iovec vector[kMostAtOnce];
  size_t next = 0, done = 0;  // the first piece not all written, and its bytes
  const auto passWritten = [&] {
    while (next < pieces.size() && done == pieces[next].size()) {
      ++next;
      done = 0;
    }
  };
  for (;;) {
    passWritten();
    if (next == pieces.size()) return true;
    int count = 0;
    for (size_t i = next; i < pieces.size() && count < int{kMostAtOnce}; ++i) {
      const size_t from = i == next ? done : 0;
      vector[count++] = {const_cast<char*>(pieces[i].data() + from),
                         pieces[i].size() - from};
    }
    const ssize_t put = writev(STDOUT_FILENO, vector, count);
    if (put > 0) {
      for (auto left = static_cast<size_t>(put); left > 0;) {
        passWritten();
        const size_t step = std::min(left, pieces[next].size() - done);
        done += step;
        left -= step;
      }
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An inherited non-blocking descriptor (or one the host left so):
      // wait until it takes more.
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    error = put == 0 ? "nothing written" : describeError(errno);
    return false;
  }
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
