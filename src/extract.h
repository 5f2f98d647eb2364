// Finding marked elements in the content of one template file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"

namespace zuvex {

// The attribute that marks a translatable element.
inline constexpr std::string_view kMarker = "data-vorantel=";

// Content as far as it has arrived: the bytes at file offsets
// [base, end), and whether the file ends there.
struct Window {
  const char* data;  // the byte at offset `base`
  uint64_t base;
  uint64_t end;
  bool final;
};

// Position of the next `c` at or after a position. Queries within one scan
// only move forward, so remembering the last answer (or how far there was
// none) makes all of them together cost one pass over the content, however
// many markers fail and however the content is split.
class NextByte {
 public:
  explicit NextByte(char c) : c_(c) {}

  // Position of the first `c` at or after `pos`, or w.end when none has
  // arrived yet.
  uint64_t from(const Window& w, uint64_t pos);

 private:
  char c_;
  // The last answer: from searchedFrom_, the first `c` is at found_ (hit_),
  // or there is none before found_. An empty range until the first query.
  uint64_t searchedFrom_ = 1;
  uint64_t found_ = 0;
  bool hit_ = false;
};

// A marked element: the raw key list and the raw element text.
struct Match {
  std::string_view keys;
  std::string_view text;
};

// The marked elements of a content in document order, leftmost first and
// without overlap, found in one pass over bytes that may arrive in pieces.
class MarkerScanner {
 public:
  enum class Step { Found, NeedMore, Done };

  // The next marked element in `w`. NeedMore when it cannot be told before
  // more content arrives; the bytes from keepFrom() on must then be kept.
  Step next(const Window& w, Match& match);

  // The first offset a later call may still look at.
  uint64_t keepFrom() const { return pos_; }

 private:
  uint64_t pos_ = 0;
  NextByte nextDouble_{'"'}, nextSingle_{'\''}, nextGreater_{'>'},
      nextLess_{'<'};
};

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
  std::string text_;
  std::string texts_;
  std::vector<Pending> pending_;
  std::vector<Catalogue::Setting> settings_;
};

// One template's content, scanned as it is read in pieces: only the bytes
// an unfinished match still needs are held, so memory follows the longest
// element, not the file. Reused from file to file.
class ContentStream {
 public:
  // Starts a content whose keys go into `catalogue` with walk order `order`.
  void begin(Catalogue& catalogue, uint64_t order);
  // Where the next piece of up to `size` bytes is to be written. May throw
  // std::bad_alloc when what must be held no longer fits in memory.
  char* room(size_t size);
  // `size` bytes were written at room(): scans as far as they allow.
  void commit(size_t size);
  // The content has ended: scans what its last bytes left open.
  void finish();
  // Bytes an unfinished match still holds: how long the element being
  // read has grown so far.
  size_t pending() const;
  // Scans a whole content that is held elsewhere, with no copy.
  void scanWhole(Catalogue& catalogue, uint64_t order,
                 std::string_view content);

 private:
  void scan(const Window& w);
  // Held bytes, from the first, that no match needs any more.
  size_t droppable() const;

  Catalogue* catalogue_ = nullptr;
  uint64_t order_ = 0;
  MarkerScanner scanner_;
  MatchRecorder recorder_;
  struct Free {
    size_t blockSize;  // from platform::allocateBlock, or 0: malloc'd
    void operator()(char* p) const;
  };
  // malloc'd while small, so that growing can remap pages instead of
  // copying them; in the platform's large blocks once only a hostile
  // element makes it this long, in whole blocks of fresh pages.
  std::unique_ptr<char, Free> held_{nullptr, Free{0}};
  size_t capacity_ = 0;
  size_t used_ = 0;    // bytes in held_, from offset base_
  uint64_t base_ = 0;  // file offset of held_[0]
};

// Every key marked in `content`, with its scrubbed element text. Later
// settings of a key replace earlier ones. Time is linear in content size.
Catalogue parseContent(std::string_view content);

// The same settings made straight into `catalogue` with walk order `order`.
void parseContentInto(std::string_view content, Catalogue& catalogue,
                      uint64_t order = 0);

// Element text normalised: line feeds, tabs and carriage returns become
// spaces, runs of tab/LF/FF/CR/space become one space, and Unicode white
// space is trimmed from both ends.
std::string scrubText(std::string_view text);

// scrubText into `out`, replacing its contents and reusing its storage.
void scrubTextInto(std::string_view text, std::string& out);

}  // namespace zuvex
