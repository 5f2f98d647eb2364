// Which files are templates: chosen by the extension of their name.
#pragma once

#include <string_view>

namespace zuvex {

// True when the extension of `path` (from its last ".", with "/" and "\" as
// separators, lower-cased) is a template extension.
bool isTemplatePath(std::string_view path);

}  // namespace zuvex
