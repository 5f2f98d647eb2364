/*
 * Checks rendered JSON and compares ways of scanning the same content, for the fuzz targets to
 * call. One recursive-descent pass over the text validates JSON grammar and UTF-8 together, and
 * counts members and repeated names in the outermost object alone. The expected member count comes
 * separately from a catalogue's keys, using the same UTF-8 rules, so the two numbers can be
 * compared. The split check feeds content to a stream in several piece patterns and aborts the
 * process when a result differs from the one-call parse.
 */
#include "json_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "keys/content-stream.h"

namespace zuvex::testing {
namespace {

// Length of the valid UTF-8 sequence (RFC 3629) at `s[i]`, or 0.
size_t sequenceLength(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF)
    len = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4;
  else
    return 0;
  // Four lead bytes narrow the range of the second byte: E0 and F0 to refuse overlong forms, ED to
  // refuse surrogates, F4 to refuse code points above 10FFFF. So E0 80 80 is refused, while E0 A0
  // 80 is the first valid sequence after E0.
  if (b == 0xE0) lo = 0xA0;
  if (b == 0xED) hi = 0x9F;
  if (b == 0xF0) lo = 0x90;
  if (b == 0xF4) hi = 0x8F;
  // A sequence cut off by the end of the text counts as invalid, and the loop below may then read
  // without a bounds check.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

// Expects a code point up to 10FFFF that is no surrogate, which escape() ensures before calling.
// For example, E9 takes the two-byte branch and becomes C3 A9.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Good for one text only: position, names and duplicate count carry on from call to call and are
// not reset.
class Checker {
 public:
  explicit Checker(std::string_view s) : s_(s) {}

  JsonCheck run() {
    JsonCheck result;
    skipSpace();
    const bool object = pos_ < s_.size() && s_[pos_] == '{';
    size_t members = 0;
    // Only an outermost object gets the counter; for any other value the member count stays 0.
    bool ok = value(0, object ? &members : nullptr);
    skipSpace();
    ok = ok && pos_ == s_.size();
    result.valid = ok;
    result.members = members;
    result.duplicateNames = duplicates_;
    result.errorAt = pos_;
    return result;
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool value(int depth, size_t* members) {
    // The depth limit bounds the recursion, so deeply nested input is reported as invalid instead
    // of exhausting the stack.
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

  // A non-null `members` marks the outermost object; nested values are passed null, so their names
  // are neither counted nor compared.
  bool object(int depth, size_t* members) {
    ++pos_;
    skipSpace();
    // Only here may the closing brace come without a member. After a comma the loop demands a
    // string, so {"a":1,} is refused.
    if (eat('}')) return true;
    for (;;) {
      skipSpace();
      // The top-level names as a reader decodes them, to find repeats.
      std::string name;
      if (!string(members != nullptr ? &name : nullptr)) return false;
      // Each repeat adds one, so a name written three times counts as two duplicates.
      if (members != nullptr && !names_.insert(name).second) ++duplicates_;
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

  // A string; its decoded bytes go to `decoded` when that is given.
  bool string(std::string* decoded = nullptr) {
    std::string ignored;
    std::string& out = decoded != nullptr ? *decoded : ignored;
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      const unsigned char b = byte(pos_);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      const size_t from = pos_;
      if (b == '\\') {
        if (!escape(out)) return false;
      } else if (b < 0x80) {
        ++pos_;
      } else if (!utf8()) {
        return false;
      }
      // Plain bytes are copied as they stand; escape() has already appended the decoded form of an
      // escape.
      if (b != '\\') out.append(s_, from, pos_ - from);
    }
    return false;
  }

  bool escape(std::string& out) {
    ++pos_;
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_++];
    // The two strings run in parallel: the letter at an index in kFrom stands for the byte at that
    // index in kTo, so b, at index 3, gives a backspace.
    static constexpr std::string_view kFrom = "\"\\/bfnrt",
                                      kTo = "\"\\/\b\f\n\r\t";
    if (const size_t at = kFrom.find(c); at != std::string_view::npos) {
      out += kTo[at];
      return true;
    }
    if (c != 'u') return false;
    unsigned unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {  // must pair with a low one
      unsigned low;
      if (!eat('\\') || !eat('u') || !hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits above 10000. For D83D and DE00 that is 10000 + F400 + 200 =
      // 1F600, which appendUtf8 writes as F0 9F 98 80.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, unit);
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

  // One valid UTF-8 sequence of two to four bytes.
  bool utf8() {
    const size_t len = sequenceLength(s_, pos_);
    if (len < 2) return false;
    pos_ += len;
    return true;
  }

  bool number() {
    eat('-');
    // A leading zero ends the integer part. In 01 the 1 is left unread, and the caller fails on
    // it.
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

  // Needs at least one digit, which is what refuses a bare minus sign, 1. and 1e.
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
  // Next unread byte, never past the end of the text; after a failure it shows where reading
  // stopped.
  size_t pos_ = 0;
  std::set<std::string> names_;
  size_t duplicates_ = 0;
};

}  // namespace

JsonCheck checkJson(std::string_view text) { return Checker(text).run(); }

// Every byte that starts no valid sequence becomes U+FFFD, so different keys can share a name: the
// one-byte keys FF and FE count once.
size_t distinctNames(const Catalogue& catalogue) {
  std::set<std::string> names;
  for (const auto& [key, text] : catalogue) {
    std::string name;
    for (size_t i = 0; i < key.size();) {
      const size_t len = sequenceLength(key, i);
      name.append(len == 0 ? std::string_view("\xEF\xBF\xBD")
                           : key.substr(i, len));
      i += len == 0 ? 1 : len;
    }
    names.insert(std::move(name));
  }
  return names.size();
}

namespace {

using Sorted = std::map<std::string, std::string>;

// Returns a sorted copy, so comparing two results does not depend on the catalogue's own iteration
// order.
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
    // Clamping lets cuts add up to more than the content. It also covers empty content, where
    // size() - 1 wraps to a huge value and the piece becomes empty.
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
  // The seed depends on the length alone, so an input is cut the same way on every run and a
  // failure can be repeated.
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
