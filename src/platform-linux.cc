// Folder listing on Linux: getdents64 on the folder's own descriptor, so a
// folder costs its open, its reads and its close, and no second descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform-entries.h"
#include "platform.h"

namespace zuvex::platform {
namespace {

EntryBatch::Type listedType(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryBatch::Type::Directory;
    case DT_REG:
      return EntryBatch::Type::File;
    case DT_CHR:
    case DT_BLK:
    case DT_FIFO:
    case DT_SOCK:
      return EntryBatch::Type::Special;
    default:
      return EntryBatch::Type::Other;
  }
}

}  // namespace

SystemError listFolder(const Folder& folder, EntrySink& sink) {
  EntryBatch entries(sink);
  // Large enough that most folders take one read, and a second to hear the
  // end; from the heap, as stacks may be small; aligned for the records.
  constexpr size_t kBuffer = 32 << 10;
  const std::unique_ptr<char[]> records(new char[kBuffer]);
  char* const buffer = records.get();
  for (;;) {
    const ssize_t got = getdents64(folder.handle_, buffer, kBuffer);
    if (got == 0) {
      entries.flush();
      return 0;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      entries.flush();
      return static_cast<SystemError>(errno);
    }
    for (ssize_t at = 0; at < got;) {
      dirent64 entry;  // the fixed part, copied out: records may not align
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      const char* name = buffer + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      unsigned char type = entry.d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(folder.handle_, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = IFTODT(st.st_mode);
      }
      entries.add(name, listedType(type));
    }
  }
}

}  // namespace zuvex::platform
