// Which files are templates: chosen by the extension of their name.
#pragma once

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace zuvex {

// True when the extension of `path` (from its last ".", with "/" and "\" as
// separators, lower-cased) is a template extension.
bool isTemplatePath(std::string_view path);

// The template extensions, each with its dot, lower case and sorted.
std::span<const std::string_view> templateExtensions();

// Whether a walk keeps a listed entry: a folder, or what may be a template
// file (a regular file or a link, by its name); FIFOs, sockets and devices
// never are.
inline bool isWalked(const platform::DirEntry& entry) {
  return entry.isDirectory || (!entry.isSpecial && isTemplatePath(entry.name));
}

}  // namespace zuvex
