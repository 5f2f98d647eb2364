#include "json_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extract.h"

namespace zuvex::testing {
namespace {

class Checker {
 public:
  explicit Checker(std::string_view s) : s_(s) {}

  JsonCheck run() {
    JsonCheck result;
    skipSpace();
    const bool object = pos_ < s_.size() && s_[pos_] == '{';
    size_t members = 0;
    bool ok = value(0, object ? &members : nullptr);
    skipSpace();
    ok = ok && pos_ == s_.size();
    result.valid = ok;
    result.members = members;
    result.errorAt = pos_;
    return result;
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool value(int depth, size_t* members) {
    if (pos_ >= s_.size() || depth > kMaxDepth) return false;
    switch (s_[pos_]) {
      case '{':
        return object(depth, members);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth, size_t* members) {
    ++pos_;
    skipSpace();
    if (eat('}')) return true;
    for (;;) {
      skipSpace();
      if (!string()) return false;
      skipSpace();
      if (!eat(':')) return false;
      skipSpace();
      if (!value(depth + 1, nullptr)) return false;
      if (members != nullptr) ++*members;
      skipSpace();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool array(int depth) {
    ++pos_;
    skipSpace();
    if (eat(']')) return true;
    for (;;) {
      skipSpace();
      if (!value(depth + 1, nullptr)) return false;
      skipSpace();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  bool string() {
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      const unsigned char b = byte(pos_);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        if (!escape()) return false;
      } else if (b < 0x80) {
        ++pos_;
      } else if (!utf8()) {
        return false;
      }
    }
    return false;
  }

  bool escape() {
    ++pos_;
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_++];
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' ||
        c == 'r' || c == 't')
      return true;
    if (c != 'u') return false;
    unsigned unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {  // must pair with a low one
      unsigned low;
      if (!eat('\\') || !eat('u') || !hex4(low)) return false;
      return low >= 0xDC00 && low <= 0xDFFF;
    }
    return true;
  }

  bool hex4(unsigned& unit) {
    if (pos_ + 4 > s_.size()) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      unit = unit * 16 + d;
    }
    return true;
  }

  // One valid UTF-8 sequence of two to four bytes (RFC 3629).
  bool utf8() {
    const unsigned char b = byte(pos_);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
      len = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      len = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      len = 4;
    else
      return false;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (pos_ + len > s_.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char c = byte(pos_ + k);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    pos_ += len;
    return true;
  }

  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' ||
                                s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  unsigned char byte(size_t i) const {
    return static_cast<unsigned char>(s_[i]);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

JsonCheck checkJson(std::string_view text) { return Checker(text).run(); }

namespace {

using Sorted = std::map<std::string, std::string>;

Sorted streamed(std::string_view content, const std::vector<size_t>& cuts) {
  zuvex::Catalogue catalogue;
  zuvex::ContentStream stream;
  stream.begin(catalogue, 0);
  // A piece of `size` bytes from `at`; empty pieces too, but memcpy may
  // not be given a null pointer even for nothing.
  const auto feed = [&](size_t at, size_t size) {
    char* to = stream.room(size);
    if (size > 0) std::memcpy(to, content.data() + at, size);
    stream.commit(size);
  };
  size_t at = 0;
  for (size_t cut : cuts) {
    const size_t size = std::min(cut, content.size() - at);
    feed(at, size);
    at += size;
  }
  feed(at, content.size() - at);
  stream.finish();
  return Sorted(catalogue.begin(), catalogue.end());
}

}  // namespace

void checkSplits(std::string_view content) {
  const zuvex::Catalogue whole = zuvex::parseContent(content);
  const Sorted want(whole.begin(), whole.end());
  std::vector<std::vector<size_t>> ways;
  ways.push_back(std::vector<size_t>(content.size(), 1));
  std::vector<size_t> random;
  uint64_t state = content.size() * 0x9E3779B97F4A7C15ull + 1;
  for (size_t at = 0; at < content.size();) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    random.push_back(state % 40);  // empty pieces too
    at += random.back();
  }
  ways.push_back(random);
  for (size_t half :
       {content.size() / 3, content.size() / 2, content.size() - 1})
    ways.push_back({half});
  for (const auto& cuts : ways) {
    if (streamed(content, cuts) != want) {
      std::fprintf(stderr, "a split scan differs from the whole (%zu pieces)\n",
                   cuts.size());
      std::abort();
    }
  }
}

}  // namespace zuvex::testing
