/*
 * Escapes text into JSON in parts and hands finished member lines on in batches. Each part's end
 * is first moved to a character boundary, then worst-case room is taken, filled and trimmed to
 * what was written. The returned end is the next part's start, so a long text can be cut anywhere.
 */
#include "output/json-text.h"

#include <algorithm>

namespace zuvex {

size_t escapeAt(std::string_view s, size_t i, char*& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    switch (b) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\f':
        put("\\f");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      default:
        put("\\u00");
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 0xF];
    }
    return 1;
  }
  const size_t len = utf8Length(s, i);
  if (len == 0) {
    put("\\ufffd");
    // Steps one byte, so the bytes after it are judged on their own: a truncated E2 82 gives two
    // escapes.
    return 1;
  }
  if (json_text::isSeparator(s, i, len)) {
    put(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
    return 3;
  }
  put(s.substr(i, len));
  return len;
}

size_t jsonPartEnd(std::string_view s, size_t i, size_t until) {
  // Only a valid sequence is more than one byte, and its lead byte is no
  // other's continuation: the one that may straddle `until` starts at most
  // three bytes before it.
  for (size_t j = std::max(i, until >= 3 ? until - 3 : 0); j < until; ++j)
    if (static_cast<unsigned char>(s[j]) >= 0xC2) {
      const size_t len = utf8Length(s, j);
      // With "a" then E2 82 AC and `until` 2, the sequence at 1 ends at 4, so 4 is returned.
      if (j + len > until) return j + len;
    }
  return until;
}

size_t appendJsonPart(std::string& out, std::string_view s, size_t i,
                      size_t until) {
  const size_t end = jsonPartEnd(s, i, until);
  const size_t used = out.size();
  // Ten input bytes grow `out` by 60; the second resize cuts the unused tail.
  out.resize(used + kMostEscaped * (end - i));
  const char* last = putJsonEscaped(out.data() + used, s.substr(i, end - i));
  out.resize(static_cast<size_t>(last - out.data()));
  return end;
}

size_t appendJsonPart(TextBuffer& out, std::string_view s, size_t i,
                      size_t until) {
  const size_t end = jsonPartEnd(s, i, until);
  out.keepTo(
      putJsonEscaped(out.room(kMostEscaped * (end - i)), s.substr(i, end - i)));
  return end;
}

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  appendJsonPart(out, s, 0, s.size());
  out.push_back('"');
}

bool JsonObject::put(std::span<TextBuffer> texts) {
  constexpr size_t kMostAtOnce = 64;
  std::array<std::string_view, kMostAtOnce> pieces;
  size_t count = 0;
  for (TextBuffer& lines : texts) {
    if (lines.size() == 0) continue;
    if (!opened_) {
      // Relies on the first non-empty buffer beginning with a line's start; `opened_` stays set
      // across calls.
      lines.data()[0] = '{';  // the first line's comma
      opened_ = true;
    }
    pieces[count++] = lines.view();
    if (count == kMostAtOnce && !put_(pieces)) return false;
    // A full batch has just gone out, so 64 wraps to 0; smaller counts stay.
    count %= kMostAtOnce;
  }
  return count == 0 || put_(std::span(pieces.data(), count));
}

}  // namespace zuvex
