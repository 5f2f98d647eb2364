// Systems without batched file calls: every file is read with File.
#include "platform/platform.h"

namespace zuvex::platform {

FileBatch::FileBatch() = default;
FileBatch::~FileBatch() = default;
bool FileBatch::start() { return false; }
bool FileBatch::ready() const { return false; }
void FileBatch::read(const Request*, size_t count, Result* results) {
  for (size_t i = 0; i < count; ++i) results[i] = {};
}

}  // namespace zuvex::platform
