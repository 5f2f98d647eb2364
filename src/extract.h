// Finding marked elements in the content of one template file.
#pragma once

#include <string>
#include <string_view>

#include "catalogue.h"

namespace zuvex {

// The attribute that marks a translatable element.
inline constexpr std::string_view kMarker = "data-vorantel=";

// Every key marked in `content`, with its scrubbed element text. Later
// settings of a key replace earlier ones. Time is linear in content size.
Catalogue parseContent(std::string_view content);

// Element text normalised: line feeds, tabs and carriage returns become
// spaces, runs of tab/LF/FF/CR/space become one space, and Unicode white
// space is trimmed from both ends.
std::string scrubText(std::string_view text);

// Byte length of the Unicode white-space character at `s[i]`, or 0.
size_t whiteSpaceLength(std::string_view s, size_t i);

}  // namespace zuvex
