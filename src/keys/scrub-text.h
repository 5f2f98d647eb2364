// An element's text as it is written out, and the white space it is
// trimmed of, which also splits key lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvex {

// Byte length of the white-space character at `s[i]`, from 0x80 on.
size_t wideWhiteSpaceLength(std::string_view s, size_t i);

// Byte length of the Unicode white-space character at `s[i]`, or 0. ASCII
// is told here, inline: it is nearly every byte asked about.
inline size_t whiteSpaceLength(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return b == 0x20 || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  return wideWhiteSpaceLength(s, i);
}

// Element text normalised: line feeds, tabs and carriage returns become
// spaces, runs of tab/LF/FF/CR/space become one space, and Unicode white
// space is trimmed from both ends.
std::string scrubText(std::string_view text);

// scrubText appended to `out`, in its storage.
void scrubTextOnto(std::string_view text, std::string& out);

}  // namespace zuvex
