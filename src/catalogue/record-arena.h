// The memory a catalogue's members live in: each one record, its key and
// its text, in large blocks rather than a heap string each, so that a run
// with hundreds of thousands of keys does not fault page by page.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "catalogue/catalogue-blocks.h"
#include "platform/platform.h"

namespace zuvex {

// One member in the arena: this header, then the key's bytes, then its
// text, so that finding a key and setting its text touch one place. A
// text longer than the one there makes a new record (storeText). The
// header is 24 bytes: with short keys and texts it was half of the
// catalogue's memory at 48.
struct Record {
  uint64_t order;
  uint64_t sequence;
  // The lengths where both are below kLong; else both are kLong, and the
  // lengths are two uint64_t before the key.
  uint32_t shortKey;
  uint32_t shortText;

  static constexpr uint32_t kLong = UINT32_MAX;

  bool isLong() const { return shortKey == kLong; }
  size_t keyLength() const { return isLong() ? longLength(0) : shortKey; }
  size_t textLength() const { return isLong() ? longLength(1) : shortText; }
  const char* key() const { return bytes(); }
  const char* text() const { return bytes() + keyLength(); }
  std::string_view keyView() const { return {key(), keyLength()}; }
  std::string_view textView() const { return {text(), textLength()}; }

  // Whether a key and a text of these lengths need the long form.
  static bool needsLong(size_t key, size_t text) {
    return key >= kLong || text >= kLong;
  }
  // Bytes a record of a key and a text of these lengths takes.
  static size_t bytesFor(size_t key, size_t text, bool isLong) {
    return sizeof(Record) + (isLong ? 2 * sizeof(uint64_t) : 0) + key + text;
  }

  // Lays a record out at `at`, 8-byte aligned with bytesFor() bytes; in
  // the long form where `isLong` (any lengths), else the short one.
  static Record* makeAt(char* at, std::string_view key, std::string_view text,
                        uint64_t order, uint64_t sequence, bool isLong) {
    auto* record = new (at) Record{
        order, sequence, isLong ? kLong : static_cast<uint32_t>(key.size()),
        isLong ? kLong : static_cast<uint32_t>(text.size())};
    char* past = at + sizeof(Record);
    if (isLong) {
      const uint64_t lengths[2] = {key.size(), text.size()};
      std::memcpy(past, lengths, sizeof lengths);
      past += sizeof lengths;
    }
    if (!key.empty()) std::memcpy(past, key.data(), key.size());
    if (!text.empty()) std::memcpy(past + key.size(), text.data(), text.size());
    return record;
  }

  // Puts `text`, no longer than the text there, in place of it.
  void replaceText(std::string_view text) {
    char* at = const_cast<char*>(this->text());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    if (!isLong()) {
      shortText = static_cast<uint32_t>(text.size());
      return;
    }
    const uint64_t length = text.size();
    std::memcpy(reinterpret_cast<char*>(this + 1) + sizeof length, &length,
                sizeof length);
  }

 private:
  const char* bytes() const {
    return reinterpret_cast<const char*>(this + 1) +
           (isLong() ? 2 * sizeof(uint64_t) : 0);
  }
  size_t longLength(size_t which) const {
    uint64_t length = 0;
    std::memcpy(&length,
                reinterpret_cast<const char*>(this + 1) + which * sizeof length,
                sizeof length);
    return static_cast<size_t>(length);
  }
};

// Records in blocks that are only let go all at once. Shared blocks
// double from a small first size up to kDoubleUpTo, so that a small arena
// stays small, and are one large block each after that; a record too big to
// share one gets its own. Once no more records come, shrink() gives back
// what none took.
class RecordArena {
 public:
  RecordArena() = default;
  RecordArena(RecordArena&&) noexcept = default;
  RecordArena& operator=(RecordArena&&) noexcept = default;

  // A record of `key` and `text`, last set at (`order`, `sequence`).
  Record* newRecord(std::string_view key, std::string_view text, uint64_t order,
                    uint64_t sequence) {
    const bool isLong = Record::needsLong(key.size(), text.size());
    const size_t bytes = Record::bytesFor(key.size(), text.size(), isLong);
    Record* record =
        Record::makeAt(allocate(bytes), key, text, order, sequence, isLong);
    liveBytes_ += bytes;
    longest_ = std::max({longest_, key.size(), text.size()});
    return record;
  }

  // `record` with the same key, last set at the same time, here.
  Record* copyOf(const Record& record) {
    return newRecord(record.keyView(), record.textView(), record.order,
                     record.sequence);
  }

  // Makes `text`, set at (`order`, `sequence`), the text of `record`: in
  // place where it is no longer than the text there, else in a new record
  // of the same key, which `record` then points to.
  void storeText(Record*& record, std::string_view text, uint64_t order,
                 uint64_t sequence) {
    if (text.size() > record->textLength()) {
      const size_t old = Record::bytesFor(
          record->keyLength(), record->textLength(), record->isLong());
      record = newRecord(record->keyView(), text, order, sequence);
      wastedBytes_ += old;
      liveBytes_ -= old;
      return;
    }
    record->replaceText(text);
    record->order = order;
    record->sequence = sequence;
  }

  // True once replaced texts waste more than the live bytes take: then
  // the live records should be copied into a fresh arena, so that memory
  // stays within a constant factor of them however often keys are set.
  bool wasteful() const { return wastedBytes_ > liveBytes_ + kBlockSize; }

  // Takes the blocks of `fresh`, which holds copies of every live record,
  // and lets go of this arena's own: their records are gone. The spares
  // stay.
  void replaceWith(RecordArena&& fresh);

  // Keeps `block`, a large block an index grew out of, for the next shared
  // block: its pages are in already, where a fresh block's are faulted in
  // one by one. A smaller one is let go.
  void addSpare(Block block);

  // Gives the spares back, and the unused pages of the last shared block,
  // which may be a spare's and touched already. Records may still be
  // made.
  void shrink();

  // No key or text of a record made here is longer than this.
  size_t longest() const { return longest_; }

  // Bytes of the blocks the records are in, the spares aside.
  size_t blockBytes() const {
    size_t bytes = 0;
    for (const Block& block : blocks_) bytes += block.get_deleter().size;
    return bytes;
  }

 private:
  static constexpr size_t kBlockSize = platform::kLargeBlock;
  static constexpr size_t kOwnBlockFrom = kBlockSize / 8;
  // Past its first blocks, 448 KiB, an arena takes a large block at a
  // time: pages it never touches cost nothing.
  static constexpr size_t kDoubleUpTo = 256 << 10;

  // Room for `size` bytes, 8-byte aligned.
  char* allocate(size_t size) {
    size = (size + 7) & ~size_t{7};  // records stay aligned
    if (size == 0 || size > freeSize_ || size >= kOwnBlockFrom)
      return allocateInNewBlock(size);
    char* at = free_;
    free_ += size;
    freeSize_ -= size;
    return at;
  }
  // allocate() where the last shared block has no room: a block of its
  // own, or the next shared one.
  char* allocateInNewBlock(size_t size);

  std::vector<Block> blocks_;
  std::vector<Block> spares_;  // large blocks for the next shared ones
  char* free_ = nullptr;       // unused room in the last shared block
  size_t freeSize_ = 0;
  size_t nextBlockSize_ = 64 << 10;  // small at first
  size_t liveBytes_ = 0;
  size_t longest_ = 0;  // of the keys and texts stored, at least
  size_t wastedBytes_ = 0;
};

}  // namespace zuvex
