// Systems without batched file calls: every file is read with File.
#include "platform/platform.h"

namespace zuvex::platform {

FileBatch::FileBatch() = default;
FileBatch::~FileBatch() = default;
bool FileBatch::start() { return false; }
void FileBatch::prepare(size_t) {}
bool FileBatch::ready() const { return false; }
void FileBatch::read(const Request*, size_t count, Result* results) {
  for (size_t i = 0; i < count; ++i) results[i] = {};
}
bool FileBatch::goOn(const Result&, File&) { return false; }
// Never called: goOn makes no file that reads here.
size_t FileBatch::readOn(size_t, uint64_t, char*, size_t, SystemError&) {
  return 0;
}

}  // namespace zuvex::platform
