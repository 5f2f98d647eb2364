#include "catalogue.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "platform.h"

namespace zuvex {
namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when s[i]
// does not begin one (stray continuation, truncated, overlong, surrogate,
// beyond U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto inRange = [&](size_t k, unsigned char lo, unsigned char hi) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return inRange(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (b < 0xF0) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b < 0xF5) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) &&
                   inRange(i + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// True for the bytes written as they are: printable ASCII but the quote and
// the backslash. A table, since this is asked once per output byte.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

bool isPlain(unsigned char b) { return kPlain[b]; }

uint64_t hashOf(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

constexpr uint64_t kHashBits = 0xFFFFFFFF00000000ull;

// The entry index held in a non-empty slot.
size_t indexIn(uint64_t held) { return (held & ~kHashBits) - 1; }

}  // namespace

Catalogue::Catalogue(
    std::initializer_list<std::pair<std::string_view, std::string_view>>
        members) {
  for (const auto& [key, text] : members) textFor(key) = text;
}

size_t Catalogue::slotOf(std::string_view key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint64_t held = slots_[slot];
    if (held == 0) return slot;
    if ((held & kHashBits) == (hash & kHashBits) &&
        entries_[indexIn(held)].first == key)
      return slot;
  }
}

void Catalogue::grow() {
  std::vector<uint64_t> slots(slots_.empty() ? 64 : slots_.size() * 2, 0);
  slots_.swap(slots);
  const size_t mask = slots_.size() - 1;
  for (size_t index = 0; index < entries_.size(); ++index) {
    const uint64_t hash = hashOf(entries_[index].first);
    size_t slot = hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = (hash & kHashBits) | (index + 1);
  }
}

std::string& Catalogue::textFor(std::string_view key) {
  // At most half full, so probes stay short.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  const uint64_t hash = hashOf(key);
  const size_t slot = slotOf(key, hash);
  if (slots_[slot] != 0) return entries_[indexIn(slots_[slot])].second;
  entries_.emplace_back(std::string(key), std::string());
  slots_[slot] = (hash & kHashBits) | entries_.size();
  return entries_.back().second;
}

const std::string* Catalogue::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const size_t slot = slotOf(key, hashOf(key));
  if (slots_[slot] == 0) return nullptr;
  return &entries_[indexIn(slots_[slot])].second;
}

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && isPlain(static_cast<unsigned char>(s[run])))
      ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      continue;
    }
    const size_t len = utf8Length(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (len == 3 && b == 0xE2 && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  out.push_back('"');
}

std::string renderCatalogue(const Catalogue& catalogue) {
  if (catalogue.empty()) return "{}\n";
  // Keys as views, so the sort touches the key bytes and not the nodes.
  std::vector<std::pair<std::string_view, const std::string*>> members;
  members.reserve(catalogue.size());
  size_t bytes = 4;
  for (const auto& [key, text] : catalogue) {
    members.emplace_back(key, &text);
    // Indent, four quotes, ": " and ",\n"; more only if escapes grow it.
    bytes += key.size() + text.size() + 12;
  }
  // string_view compares as unsigned bytes.
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  out.reserve(bytes);
  out += "{\n";
  for (size_t k = 0; k < members.size(); ++k) {
    out += "    ";
    appendJsonString(out, members[k].first);
    out += ": ";
    appendJsonString(out, *members[k].second);
    out += k + 1 < members.size() ? ",\n" : "\n";
  }
  out += "}\n";
  return out;
}

bool writeCatalogue(const Catalogue& catalogue, std::string& error) {
  return platform::writeStandardOutput(renderCatalogue(catalogue), error);
}

}  // namespace zuvex
