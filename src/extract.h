// Finding marked elements in the content of one template file.
#pragma once

#include <string>
#include <string_view>

#include "catalogue.h"

namespace zuvex {

// The attribute that marks a translatable element.
inline constexpr std::string_view kMarker = "data-vorantel=";

// Position of the next `c` at or after a position. Queries within one scan
// only move forward, so remembering the last answer makes all of them
// together cost one pass over the content, however many markers fail.
class NextByte {
 public:
  NextByte(std::string_view s, char c) : s_(s), c_(c) {}

  // Position of the first `c` at or after `pos`, or s.size() when none.
  size_t from(size_t pos);

 private:
  std::string_view s_;
  char c_;
  size_t searchedFrom_ = 1;  // an empty interval until the first query
  size_t found_ = 0;
};

// The marked elements of `content` in document order, leftmost first and
// without overlap, as the raw key list and the raw element text.
class MarkerScanner {
 public:
  explicit MarkerScanner(std::string_view content);

  // The next marked element; false when there is none.
  bool next(std::string_view& keys, std::string_view& text);

 private:
  std::string_view content_;
  size_t pos_ = 0;
  NextByte nextDouble_, nextSingle_, nextGreater_, nextLess_;
};

// Every key marked in `content`, with its scrubbed element text. Later
// settings of a key replace earlier ones. Time is linear in content size.
Catalogue parseContent(std::string_view content);

// The same settings made straight into `catalogue`, replacing the texts of
// keys already there: what merging parseContent's result would give, with
// no map built per file.
void parseContentInto(std::string_view content, Catalogue& catalogue);

// Element text normalised: line feeds, tabs and carriage returns become
// spaces, runs of tab/LF/FF/CR/space become one space, and Unicode white
// space is trimmed from both ends.
std::string scrubText(std::string_view text);

// scrubText into `out`, replacing its contents and reusing its storage.
void scrubTextInto(std::string_view text, std::string& out);

}  // namespace zuvex
