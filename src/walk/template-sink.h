// The sink a walk hands each template it finds to, on one of its readers,
// what it hands over, and how a scan fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zuvex {

// Why a scan could not give a whole catalogue: the path that could not be
// read and the system's error for it, or memory that ran out elsewhere.
struct ScanFailure {
  enum class Kind { None, CannotRead, OutOfMemory };
  Kind kind = Kind::None;
  std::string path;
  platform::SystemError error = 0;
};

// A template the walk found and opened, for a reader: its first bytes,
// read already, and the file to read the rest from.
struct TemplateFile {
  platform::File* file;   // null when `head` is the whole content
  std::string_view head;  // the file's start; `file` goes on after it
  std::string_view dir;   // its folder's path from the root
  std::string_view name;  // in it; empty for a root given as the file
  uint64_t order;         // grows with its place in the walk
  bool isRoot;

  // As built from the root, for messages; made only when one is needed.
  std::string path() const;
};

// Reads one template, on reader `reader` (0 up to the count given to
// the walk; each reader is one thread at a time). Returns false, with
// `failure` set, to end the walk.
using TemplateSink = std::function<bool(
    unsigned reader, const TemplateFile& file, ScanFailure& failure)>;

}  // namespace zuvex
