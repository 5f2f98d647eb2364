#include "output/serial-render.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "output/decoded-name-clashes.h"
#include "output/json-text.h"
#include "output/text-buffer.h"

namespace zuvex {
namespace {

// Renders ahead of `put`: the pieces that are a chunk long go to it.
class SerialRender {
 public:
  SerialRender(const Catalogue& catalogue, size_t chunk, const PutPieces& put)
      : catalogue_(catalogue), chunk_(chunk), object_(put) {}

  bool run() {
    if (catalogue_.empty()) return object_.end(out_);
    // Room for a chunk and some, grown only where a long member or
    // escapes need it.
    out_ = TextBuffer(chunk_ + chunk_ / 4);
    const std::vector<uint32_t> order = catalogue_.sortedIndices();
    const DecodedNameClashes names(std::span<const Catalogue>(&catalogue_, 1));
    constexpr size_t kAhead = 8;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k + 2 * kAhead < order.size())
        catalogue_.prefetchEntry(order[k + 2 * kAhead]);
      if (k + kAhead < order.size())
        catalogue_.prefetchBytes(order[k + kAhead]);
      if (names.isDropped(catalogue_.record(order[k]))) continue;
      const auto [key, text] = catalogue_.member(order[k]);
      if (key.size() <= chunk_ && text.size() <= chunk_)
        appendMemberLine(out_, key, text);
      else if (!putLongMember(key, text))
        return false;
      if (!maybeFlush()) return false;
    }
    return object_.end(out_);
  }

 private:
  // Hands on what is rendered once it passes a chunk.
  bool maybeFlush() {
    if (out_.size() < chunk_) return true;
    const bool ok = object_.put(out_);
    out_.clear();
    return ok;
  }

  // A member line whose key or text is longer than a chunk, escaped a
  // chunk at a time.
  bool putLongMember(std::string_view key, std::string_view text) {
    const auto escaped = [this](std::string_view s) {
      for (size_t i = 0; i < s.size();) {
        i = appendJsonPart(out_, s, i,
                           s.size() - i > chunk_ ? i + chunk_ : s.size());
        if (!maybeFlush()) return false;
      }
      return true;
    };
    out_.append(member_line::kStart);
    if (!escaped(key)) return false;
    out_.append(member_line::kBetween);
    if (!escaped(text)) return false;
    out_.append(member_line::kEnd);
    return true;
  }

  const Catalogue& catalogue_;
  const size_t chunk_;
  JsonObject object_;
  TextBuffer out_;
};

}  // namespace

bool renderSerially(const Catalogue& catalogue, size_t chunk,
                    const PutPieces& put) {
  return SerialRender(catalogue, chunk, put).run();
}

}  // namespace zuvex
