// A strict JSON (RFC 8259) and UTF-8 validator for checking zuvex's output.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvex::testing {

struct JsonCheck {
  bool valid = false;
  size_t members = 0;  // members of the top-level object, if it is one
  size_t errorAt = 0;
};

JsonCheck checkJson(std::string_view text);

}  // namespace zuvex::testing
