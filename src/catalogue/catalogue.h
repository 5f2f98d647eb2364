// The catalogue: every key found, with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/key-index.h"
#include "catalogue/prefetch.h"
#include "catalogue/record-arena.h"

namespace zuvex {

// A map from key to text; keys and texts are raw bytes from the templates,
// never decoded. The bytes live in a record arena, and entries are found
// through a key index: a flat open-addressing one, so that a run with
// hundreds of thousands of keys neither faults page by page nor chases
// pointers.
//
// Every setting carries the walk order of the file it came from. A setting
// replaces the stored one unless that came from a file later in the walk,
// so catalogues filled on several threads merge into what one thread
// visiting the files in walk order would have built. Each member also
// keeps when it was last set (the file's order, then the setting's place
// in the catalogue's own sequence), so that members can be told apart by
// which was set later.
class Catalogue {
 public:
  using Member = std::pair<std::string_view, std::string_view>;

  // Outside the catalogue, read through memberOf and lastSetOf.
  using Record = zuvex::Record;

  Catalogue() = default;
  Catalogue(std::initializer_list<Member> members);
  // Records long from `longFrom` bytes (see Record): for tests.
  explicit Catalogue(size_t longFrom) : arena_(longFrom) {}
  Catalogue(Catalogue&&) noexcept = default;
  Catalogue& operator=(Catalogue&&) noexcept = default;

  // Sets `key` to `text`, unless the stored text came from a file later in
  // the walk than `order`.
  void set(std::string_view key, std::string_view text, uint64_t order = 0);

  // One setting for setMany().
  struct Setting {
    std::string_view key;
    std::string_view text;
    uint64_t order;
  };

  // Does set() for each of `settings`, in their order. Finding many keys at
  // once lets their memory be fetched side by side instead of one after
  // another.
  void setMany(const Setting* settings, size_t count);

  // Takes every member of `other`, by the same rule as set().
  void mergeFrom(const Catalogue& other);

  // The text of `key`, if the key is present. Views into the catalogue
  // last until it is next changed.
  std::optional<std::string_view> find(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Members in the order their keys were first set.
  Member member(size_t index) const { return memberOf(entries_[index]); }

  // Where member `index` is stored, valid until the catalogue is next
  // changed: what is read through it skips the list of members.
  const Record* record(size_t index) const { return entries_[index]; }
  static Member memberOf(const Record* r) {
    return {{r->key(), r->keyLength()}, {r->text, r->textLength()}};
  }
  static std::pair<uint64_t, uint64_t> lastSetOf(const Record* r) {
    return {r->order, r->sequence};
  }

  // When member `index` was last set: its file's walk order, then its
  // place among the settings made in this catalogue (kept through merges).
  // Of two members, the later setting compares greater; within one file,
  // settings are numbered in the order they were made.
  std::pair<uint64_t, uint64_t> lastSet(size_t index) const {
    return lastSetOf(entries_[index]);
  }

  // Indices of the members whose keys hold a byte from 0x80 on, in the
  // order they were first set. Only these can be written like another key.
  const std::vector<uint32_t>& nonAsciiKeys() const { return nonAscii_; }

  // Gives back the memory the catalogue holds for members to come, once
  // it is complete. It can still be changed.
  void shrink() { arena_.shrink(); }

  // Moves into `into` the blocks a complete catalogue whose members are
  // only read from now on does not need: its index, and the spare record
  // room. Their pages are in, where fresh ones would each be a fault. A
  // setting after this builds the index again.
  void giveUpRoom(std::vector<Block>& into);

  // No key or text is longer than this.
  size_t longest() const { return arena_.longest(); }

  // Bytes of the blocks the records are in.
  size_t recordBytes() const { return arena_.blockBytes(); }

  // Member indices in ascending byte order of the keys.
  std::vector<uint32_t> sortedIndices() const;

  // Hints that member `index` will soon be read: its entry first, then, a
  // few members later, its bytes. Going through members in key order is
  // random access, and these hide the wait.
  void prefetchEntry(size_t index) const { prefetchRecord(entries_[index]); }
  static void prefetchRecord(const Record* r) {
    // A record's key and text mostly follow it, into the next line.
    const char* at = reinterpret_cast<const char*>(r);
    prefetch(at);
    prefetch(at + 64);
  }
  void prefetchBytes(size_t index) const { prefetch(entries_[index]->text); }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using reference = Member;
    using pointer = void;
    Iterator(const Catalogue* c, size_t i) : c_(c), i_(i) {}
    Member operator*() const { return c_->member(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) { return {c_, i_++}; }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const Catalogue* c_;
    size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, entries_.size()}; }

 private:
  // The key of member `index`, for the index to compare.
  std::string_view keyOf(size_t index) const {
    const Record* r = entries_[index];
    return {r->key(), r->keyLength()};
  }
  // set() for a key whose hash is known, with room for it in the index.
  void setHashed(const Setting& setting, uint64_t sequence, uint32_t hash);
  // setMany() with each setting's sequence from `sequences`, or, when that
  // is null, the next of this catalogue's own.
  void setGroups(const Setting* settings, const uint64_t* sequences,
                 size_t count);
  void growList();
  // Room in the index for `more` members beside those there are.
  void growIndexFor(size_t more);
  // Every member put in the index, which is empty and has room for them.
  void indexAll();
  // Copies every live member into a fresh arena once the arena is
  // wasteful, and builds the index again for the records that moved.
  void compact();

  // Memory for the list of members, from the platform's blocks: a large
  // list fills whole blocks before it moves (see catalogue-blocks.h).
  struct ListAllocator {
    using value_type = Record*;
    template <class>
    struct rebind {
      using other = ListAllocator;
    };
    Record** allocate(size_t count);
    void deallocate(Record** list, size_t count) noexcept;
    bool operator==(const ListAllocator&) const = default;
  };

  std::vector<Record*, ListAllocator> entries_;
  std::vector<uint32_t> nonAscii_;
  uint64_t sequence_ = 0;  // of the last setting made here
  KeyIndex index_;         // of entries_, at most half full
  RecordArena arena_;
};

// Merges every one of `catalogues` (at least one) into the first, emptying the
// others as it goes, and returns it.
Catalogue& mergeCatalogues(std::vector<Catalogue>& catalogues);

}  // namespace zuvex
