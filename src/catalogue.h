// The catalogue: every key found, with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue-blocks.h"
#include "prefetch.h"
#include "record-arena.h"

namespace zuvex {

// A map from key to text; keys and texts are raw bytes from the templates,
// never decoded. The bytes live in a record arena, not in a heap string
// each, and entries are found through a flat open-addressing index, so that
// a run with hundreds of thousands of keys neither faults page by page nor
// chases pointers.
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
    return {{r->key(), r->keyLength}, {r->text, r->textLength}};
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

  // No key or text is longer than this.
  size_t longest() const { return arena_.longest(); }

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
  // Eight bytes, so that the index, which is random reads and at most half
  // full, takes half the memory a pointer in each would. A key is only read
  // where its slot's hash is the one looked for.
  struct Slot {
    uint32_t hash;    // of the key: its place in the index, and a first test
    uint32_t member;  // its index in the member list, plus one; 0: empty
  };

  // The slot of `key`: the one that holds it, or the empty one where it goes.
  size_t slotOf(std::string_view key, uint32_t hash) const;
  // The member a full slot holds.
  Record* recordAt(const Slot& slot) const { return entries_[slot.member - 1]; }
  // set() for a key whose hash is known, with room for it in the index.
  void setHashed(const Setting& setting, uint64_t sequence, uint32_t hash);
  // setMany() with each setting's sequence from `sequences`, or, when that
  // is null, the next of this catalogue's own.
  void setGroups(const Setting* settings, const uint64_t* sequences,
                 size_t count);
  void grow();
  void growList();
  void rehash(size_t size);
  // Puts `held` in the first free slot from its hash on.
  void place(const Slot& held);
  // Builds the index again from the records, after they moved.
  void reindex();
  // Copies every live member into a fresh arena once the arena is
  // wasteful, and builds the index again for the records that moved.
  void compact();

  // The index's slots, from the platform's blocks like the arena: a large index
  // is then in huge pages, and growing it faults once per 2 MiB instead of
  // once per page.
  class SlotArray {
   public:
    SlotArray() = default;
    explicit SlotArray(size_t count);  // every slot empty
    // `count` empty slots. They take the untouched rest of this array's
    // block when they fit there (it is zero, fresh from the system, and
    // the huge page it is in is paid for), and the block with it: this
    // array's slots stay readable while the new array lives. Else they
    // take a block of their own.
    SlotArray grown(size_t count);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Slot& operator[](size_t i) { return slots()[i]; }
    const Slot& operator[](size_t i) const { return slots()[i]; }
    // The block this array holds, if it holds one, given up.
    Block takeBlock() { return std::move(memory_); }
    void swap(SlotArray& other) noexcept {
      memory_.swap(other.memory_);
      std::swap(slots_, other.slots_);
      std::swap(count_, other.count_);
      std::swap(used_, other.used_);
    }

   private:
    Slot* slots() const { return slots_; }
    Block memory_{nullptr, FreeBlock{0}};
    Slot* slots_ = nullptr;  // in memory_, or in the block a grown one took
    size_t count_ = 0;
    size_t used_ = 0;  // bytes of the block touched, from its start
  };

  // Memory for the list of members, from the platform's blocks: a list
  // of hundreds of thousands of members is then in huge pages, and
  // filling it faults once per 2 MiB, not once per page.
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
  SlotArray slots_;        // open addressing, at most half full
  RecordArena arena_;
};

// Merges every one of `parts` (at least one) into the first, emptying the
// others as it goes, and returns it.
Catalogue& mergeParts(std::vector<Catalogue>& parts);

}  // namespace zuvex
