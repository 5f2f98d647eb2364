// Keys that a JSON reader decodes as one name: each byte that does not
// begin a valid UTF-8 sequence is written as U+FFFD, so "\xff" and
// "\xef\xbf\xbd" are read alike. Of such keys only the one set last is
// written, as if it had replaced the others.
#pragma once

#include <span>
#include <vector>

#include "catalogue/catalogue.h"

namespace zuvex {

class SharedNames {
 public:
  // Over every member of `parts`, which may hold copies of one key.
  explicit SharedNames(std::span<const Catalogue> parts);

  // Whether `record`, a member of the parts, is not written.
  bool isDropped(const Catalogue::Record* record) const;

 private:
  std::vector<const Catalogue::Record*> dropped_;  // sorted
};

}  // namespace zuvex
