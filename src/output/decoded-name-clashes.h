// Keys that a JSON parser decodes as one name: each byte that does not
// begin a valid UTF-8 sequence is written as U+FFFD, so "\xff" and
// "\xef\xbf\xbd" are read alike. Of such keys only the one set last is
// written, as if it had replaced the others.
#pragma once

#include <span>
#include <vector>

#include "catalogue/catalogue.h"

namespace zuvex {

class DecodedNameClashes {
 public:
  // Over every member of `catalogues`, which may hold copies of one key.
  explicit DecodedNameClashes(std::span<const Catalogue> catalogues);

  // Whether `record`, a member of the catalogues, is not written.
  bool isDropped(const Catalogue::Record* record) const;

 private:
  std::vector<const Catalogue::Record*> dropped_;  // sorted
};

}  // namespace zuvex
