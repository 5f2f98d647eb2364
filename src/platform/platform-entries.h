// The batch a platform file lists a folder's entries into, handed to the
// caller's sink when full and at the end: one call to the sink for many
// entries, and no container type known here.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace zuvex::platform {

class EntryBatch {
 public:
  explicit EntryBatch(EntrySink& sink) : sink_(sink) {}
  EntryBatch(const EntryBatch&) = delete;
  EntryBatch& operator=(const EntryBatch&) = delete;

  // What the listing says an entry is; Other for a link, or where it does
  // not say.
  enum class Type { Directory, File, Special, Other };

  template <class Name>
  void add(Name&& name, Type type) {
    DirEntry& entry = entries_[count_];
    entry.name = std::forward<Name>(name);
    entry.isDirectory = type == Type::Directory;
    entry.isFile = type == Type::File;
    entry.isSpecial = type == Type::Special;
    if (++count_ == kSize) flush();
  }

  // Gives the sink what was added since the last time.
  void flush() {
    if (count_ > 0) sink_.take(entries_, count_);
    count_ = 0;
  }

 private:
  static constexpr size_t kSize = 64;
  EntrySink& sink_;
  DirEntry entries_[kSize];
  size_t count_ = 0;
};

}  // namespace zuvex::platform
