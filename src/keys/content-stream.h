// Finding marked elements in the content of one template file: the
// marker scanner's matches recorded in a catalogue, as the content arrives
// in pieces or from a whole content held elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "catalogue/catalogue.h"
#include "keys/content-window.h"
#include "keys/marker-scanner.h"
#include "keys/match-recorder.h"

namespace zuvex {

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
  // Whether room(size) is found in the memory held, once what no match
  // needs is dropped.
  bool fits(size_t size) const;
  // Holds memory for `size` bytes at least, from now on.
  void reserve(size_t size);
  // Scans a whole content that is held elsewhere, with no copy.
  void scanWhole(Catalogue& catalogue, uint64_t order,
                 std::string_view content);

 private:
  void scan(const Window& w);
  // Held bytes, from the first, that no match needs any more.
  size_t droppable() const;
  // Of those, what room(size) drops: only when the room held is short,
  // and only when that frees at least as much as it moves, so that moving
  // costs no more than reading did.
  size_t dropFor(size_t size) const;
  // Moves what is held into memory for `capacity` bytes, at least used_.
  void holdIn(size_t capacity);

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

}  // namespace zuvex
