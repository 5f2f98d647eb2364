// A marked element's keys set in the catalogue, several settings at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "keys/marker-scanner.h"

namespace zuvex {

// Sets the keys of one element's key list, in order, with walk order
// `order`. Settings are kept back and made several at a time, so that the
// catalogue can fetch their places side by side; flush() makes the rest,
// and must come before the matched bytes go. Keeps its scratch space from
// element to element.
class MatchRecorder {
 public:
  void record(Catalogue& catalogue, const Match& match, uint64_t order);
  void flush(Catalogue& catalogue);

 private:
  struct Word {
    std::string_view key;
    bool bracketed;
  };
  // A setting kept back: its text is a range of texts_, which may move.
  struct Pending {
    std::string_view key;
    size_t textAt;
    size_t textLength;
    uint64_t order;
  };
  std::vector<Word> words_;
  std::string texts_;
  std::vector<Pending> pending_;
  std::vector<Catalogue::Setting> settings_;
};

}  // namespace zuvex
