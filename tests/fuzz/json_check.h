// Checks for the fuzz targets: a strict JSON (RFC 8259) and UTF-8 validator
// for zuvex's output, and the scan of content split into pieces.
#pragma once

#include <cstddef>
#include <string_view>

#include "catalogue/catalogue.h"

namespace zuvex::testing {

struct JsonCheck {
  bool valid = false;
  size_t members = 0;         // members of the top-level object, if it is one
  size_t duplicateNames = 0;  // its members named as an earlier one was
  size_t errorAt = 0;
};

JsonCheck checkJson(std::string_view text);

// How many different names the keys of `catalogue` have once each byte
// that does not begin a valid UTF-8 sequence is read as U+FFFD: the
// members its JSON must have.
size_t distinctNames(const Catalogue& catalogue);

// Feeds `content` to a ContentStream in pieces cut several ways (a byte at
// a time, pieces of pseudo-random sizes, two halves at each of a few
// places) and aborts unless each gives parseContent's catalogue.
void checkSplits(std::string_view content);

}  // namespace zuvex::testing
