#include "output/decoded-name-clashes.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "output/json-text.h"

namespace zuvex {
namespace {

// The name a JSON parser decodes from `key` as written: each byte that does
// not begin a valid UTF-8 sequence becomes U+FFFD. False when that name is
// the key itself and holds no U+FFFD, so that no other key has it.
bool sharedName(std::string_view key, std::string& name) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  name.clear();
  bool shared = false;
  for (size_t i = 0; i < key.size();) {
    const size_t len = utf8Length(key, i);
    if (len == 0) {
      name += kReplacement;
      shared = true;
      ++i;
      continue;
    }
    if (key.substr(i, len) == kReplacement) shared = true;
    name.append(key, i, len);
    i += len;
  }
  return shared;
}

}  // namespace

DecodedNameClashes::DecodedNameClashes(std::span<const Catalogue> catalogues) {
  // Only keys with a byte from 0x80 on can share a name.
  size_t candidates = 0;
  for (const Catalogue& catalogue : catalogues)
    candidates += catalogue.nonAsciiKeys().size();
  if (candidates < 2) return;
  std::vector<std::pair<std::string, const Catalogue::Record*>> named;
  std::string name;
  for (const Catalogue& catalogue : catalogues)
    for (const uint32_t index : catalogue.nonAsciiKeys())
      if (sharedName(catalogue.member(index).first, name))
        named.emplace_back(name, catalogue.record(index));
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t from = 0, to; from < named.size(); from = to) {
    const Catalogue::Record* kept = named[from].second;
    for (to = from + 1;
         to < named.size() && named[to].first == named[from].first; ++to) {
      const Catalogue::Record* other = named[to].second;
      if (Catalogue::lastSetOf(other) > Catalogue::lastSetOf(kept))
        std::swap(kept, other);
      dropped_.push_back(other);
    }
  }
  std::sort(dropped_.begin(), dropped_.end());
}

bool DecodedNameClashes::isDropped(const Catalogue::Record* record) const {
  return !dropped_.empty() &&
         std::binary_search(dropped_.begin(), dropped_.end(), record);
}

}  // namespace zuvex
