// The one line a failed run leaves on standard error, whatever bytes the
// paths in it hold.
#pragma once

#include <string>
#include <string_view>

#include "walk/template-sink.h"

namespace zuvex {

// `path` as a message shows it: a line feed as \n, a carriage return as
// \r, a tab as \t and any other control byte (0x00 to 0x1F, and 0x7F) as
// \xHH in lower-case hex, so that the message stays one line and a name
// cannot move the terminal's cursor. Every other byte is left as it is.
std::string escapeForMessage(std::string_view path);

// "cannot read <path>: <reason>", or "out of memory", for `failure`.
std::string describeFailure(const ScanFailure& failure);

}  // namespace zuvex
