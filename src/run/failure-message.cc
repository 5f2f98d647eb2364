/*
 * Builds the text of a failed scan's message, escaping only the path, not the system's reason.
 */
#include "run/failure-message.h"

namespace zuvex {

std::string escapeForMessage(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (const char c : path) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and UTF-8 names would be
    // escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      // High digit first: 0x1b gives 1, then b.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    }
  }
  return shown;
}

std::string describeFailure(const ScanFailure& failure) {
  if (failure.kind == ScanFailure::Kind::OutOfMemory) return "out of memory";
  return "cannot read " + escapeForMessage(failure.path) + ": " +
         platform::describeError(failure.error);
}

}  // namespace zuvex
