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

// One member in the arena: this header, then the key's bytes, then room
// for the text, so that finding a key and setting its text touch one
// place. A text that outgrows its room moves elsewhere in the arena.
// Lengths take 32 bits, as hundreds of thousands of headers are a third of
// a catalogue; a record with a key, text or room of 4 GiB or more (a
// long one) keeps them in 64 bits after the header instead.
class Record {
 public:
  uint64_t order;     // of the file it was last set from
  uint64_t sequence;  // of the setting, in its catalogue
  char* text;

  const char* key() const {
    return reinterpret_cast<const char*>(this + 1) + (isLong() ? kLongs : 0);
  }
  size_t keyLength() const { return isLong() ? longs()[0] : keyLength_; }
  size_t textLength() const { return isLong() ? longs()[1] : textLength_; }
  size_t textRoom() const { return isLong() ? longs()[2] : textRoom_; }

 private:
  friend class RecordArena;
  static constexpr uint32_t kLong = UINT32_MAX;  // in keyLength_
  static constexpr size_t kLongs = 3 * sizeof(uint64_t);

  Record(uint64_t o, uint64_t s) : order(o), sequence(s), text(nullptr) {}
  bool isLong() const { return keyLength_ == kLong; }
  const uint64_t* longs() const {
    return reinterpret_cast<const uint64_t*>(this + 1);
  }
  uint64_t* longs() { return reinterpret_cast<uint64_t*>(this + 1); }
  void setText(size_t length, size_t room) {
    if (isLong()) {
      longs()[1] = length;
      longs()[2] = room;
    } else {
      textLength_ = static_cast<uint32_t>(length);
      textRoom_ = static_cast<uint32_t>(room);
    }
  }

  uint32_t keyLength_ = 0;
  uint32_t textLength_ = 0;
  uint32_t textRoom_ = 0;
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

  // Records with a key, text or room from `longFrom` bytes are long ones
  // (below 4 GiB only for tests).
  explicit RecordArena(size_t longFrom) : longFrom_(longFrom) {}

  // An arena with no records, whose records are long from the same size.
  RecordArena emptyLike() const { return RecordArena(longFrom_); }

  // A record of `key` and `text`, last set at (`order`, `sequence`).
  Record* newRecord(std::string_view key, std::string_view text, uint64_t order,
                    uint64_t sequence) {
    const bool isLong = key.size() >= longFrom_ || text.size() >= longFrom_;
    const size_t lead = isLong ? Record::kLongs : 0;
    const size_t bytes = sizeof(Record) + lead + key.size() + text.size();
    auto* record = new (allocate(bytes)) Record(order, sequence);
    if (isLong) {
      record->keyLength_ = Record::kLong;
      record->longs()[0] = key.size();
    } else {
      record->keyLength_ = static_cast<uint32_t>(key.size());
    }
    record->setText(text.size(), text.size());
    char* keyBytes = reinterpret_cast<char*>(record + 1) + lead;
    if (!key.empty()) std::memcpy(keyBytes, key.data(), key.size());
    record->text = keyBytes + key.size();
    if (!text.empty()) std::memcpy(record->text, text.data(), text.size());
    liveBytes_ += bytes;
    longest_ = std::max({longest_, key.size(), text.size()});
    return record;
  }

  // `record` with the same key, last set at the same time, here.
  Record* copyOf(const Record& record) {
    return newRecord({record.key(), record.keyLength()},
                     {record.text, record.textLength()}, record.order,
                     record.sequence);
  }

  // Makes `text` the text of `record`, elsewhere in the arena if it does
  // not fit the room there is. The record itself, or where it moved: a
  // record's lengths do not grow past 32 bits in place.
  [[nodiscard]] Record* storeText(Record& record, std::string_view text) {
    const size_t room = record.textRoom();
    if (text.size() > room) {
      if (!record.isLong() && text.size() >= longFrom_) {
        const size_t old = sizeof(Record) + record.keyLength() + room;
        wastedBytes_ += old;
        liveBytes_ -= old;
        return newRecord({record.key(), record.keyLength()}, text, record.order,
                         record.sequence);
      }
      wastedBytes_ += room;
      liveBytes_ += text.size() - room;
      record.text = allocate(text.size());
      record.setText(record.textLength(), text.size());
    }
    if (!text.empty()) std::memcpy(record.text, text.data(), text.size());
    record.setText(text.size(), record.textRoom());
    longest_ = std::max(longest_, text.size());
    return &record;
  }

  // True once replaced texts waste more than the live bytes take: then
  // the live records should be copied into a fresh arena, so that memory
  // stays within a constant factor of them however often keys are set.
  bool wasteful() const { return wastedBytes_ > liveBytes_ + kBlockSize; }

  // Takes the blocks of `fresh`, which holds copies of every live record,
  // and lets go of this arena's own: their records are gone. The spares
  // stay.
  void replaceWith(RecordArena&& fresh);

  // Keeps `block`, a block of 16 KiB or more an index grew out of, for a
  // shared block to come that it can hold: its pages are in already, where
  // a fresh block's are faulted in one by one, and a thread's nursery, which
  // the smaller ones come from, never takes back what is freed. A smaller
  // one is let go.
  void addSpare(Block block);

  // Moves the spares into `into`, for other memory to come: their pages
  // are in.
  void takeSpares(std::vector<Block>& into);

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
  std::vector<Block> spares_;  // blocks for the next shared ones
  char* free_ = nullptr;       // unused room in the last shared block
  size_t freeSize_ = 0;
  size_t nextBlockSize_ = 64 << 10;  // small at first
  size_t liveBytes_ = 0;
  size_t longest_ = 0;  // of the keys and texts stored, at least
  size_t wastedBytes_ = 0;
  size_t longFrom_ = Record::kLong;
};

}  // namespace zuvex
