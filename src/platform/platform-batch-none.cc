// Systems without batched file calls: every file is read with File.
#include "platform/platform.h"

namespace zuvex::platform {

BatchReader::BatchReader() = default;
BatchReader::~BatchReader() = default;
bool BatchReader::start() { return false; }
bool BatchReader::ready() const { return false; }
void BatchReader::read(const Request*, size_t count, Result* results) {
  for (size_t i = 0; i < count; ++i) results[i] = {};
}

}  // namespace zuvex::platform
