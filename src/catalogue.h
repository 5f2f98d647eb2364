// The catalogue: every key found, with its text, and its JSON form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvex {

// A map from key to text; keys and texts are raw bytes from the templates,
// never decoded. Entries sit in one vector in order of first setting, found
// through a flat open-addressing index, so that a lookup touches one slot
// and one entry: the run spends much of its time looking keys up.
class Catalogue {
 public:
  using Entry = std::pair<std::string, std::string>;

  Catalogue() = default;
  Catalogue(std::initializer_list<std::pair<std::string_view, std::string_view>>
                members);

  // The text of `key`, added empty if the key is new; set it to replace.
  std::string& textFor(std::string_view key);

  // The text of `key`, or null when absent.
  const std::string* find(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  // The slot of `key`: the one that holds it, or the empty one where it goes.
  size_t slotOf(std::string_view key, uint64_t hash) const;
  void grow();

  std::vector<Entry> entries_;
  // 0 for an empty slot, else the key's hash in the upper 32 bits and the
  // entry's index + 1 in the lower 32.
  std::vector<uint64_t> slots_;
};

// Appends `s` to `out` as a JSON string, quotes included. Bytes that do not
// begin a valid UTF-8 sequence each become "\ufffd".
void appendJsonString(std::string& out, std::string_view s);

// The whole output text: "{}\n" when empty, else one member a line, sorted by
// key bytes, four-space indent, LF line ends.
std::string renderCatalogue(const Catalogue& catalogue);

// Renders the catalogue and writes it to standard output in full. On failure
// returns false and sets `error` to the system's reason; prints nothing.
bool writeCatalogue(const Catalogue& catalogue, std::string& error);

}  // namespace zuvex
