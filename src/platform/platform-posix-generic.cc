// POSIX systems other than Linux: folder listing through readdir, and the
// plain ways of what Linux does its own way (platform-linux.cc).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/platform-descriptors.h"
#include "platform/platform-entries.h"
#include "platform/platform-posix.h"
#include "platform/platform.h"

namespace zuvex::platform {

SystemError listFolder(const Folder& folder, EntrySink& sink) {
  // A duplicate for the listing, since closedir closes what it reads and
  // the folder stays open for the names in it.
  const int fd = ::fcntl(folder.handle_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return static_cast<SystemError>(errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const SystemError error = static_cast<SystemError>(errno);
    ::close(fd);
    return error;
  }
  EntryBatch entries(sink);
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
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = IFTODT(st.st_mode);
    }
    // Regular files are left to File here: no FileBatch reads them.
    const bool isSpecial =
        type == DT_CHR || type == DT_BLK || type == DT_FIFO || type == DT_SOCK;
    entries.add(name, type == DT_DIR ? EntryBatch::Type::Directory
                      : isSpecial    ? EntryBatch::Type::Special
                                     : EntryBatch::Type::Other);
  }
  closedir(dir);
  entries.flush();
  return error;
}

// No list of them: polled instead.
size_t listedOpenDescriptors(size_t) { return kUncounted; }

// Only Linux is known to make threads wait while the table grows.
void reserveDescriptors(size_t, size_t) {}

unsigned processorCount() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

int currentProcessor() { return -1; }
void leaveCreatorsProcessor(int) {}

size_t mainStackRoom() { return SIZE_MAX; }

void prepareThreads() {}

void prepareOutput(size_t) {}

}  // namespace zuvex::platform
