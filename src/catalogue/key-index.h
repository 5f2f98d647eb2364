// The index that finds a key's member: open addressing over eight-byte
// slots, at most half full, so that a lookup is a short run of reads in
// one flat array and chases no pointers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "catalogue/catalogue-blocks.h"

namespace zuvex {

class KeyIndex {
 public:
  // Eight bytes, so that the index, which is random reads and at most half
  // full, takes half the memory a pointer in each would. A key is only read
  // where its slot's hash is the one looked for.
  struct Slot {
    uint32_t hash;    // of the key: its place in the index, and a first test
    uint32_t member;  // its index in the member list, plus one; 0: empty
  };

  // Slots an index has at most: 2^32, as many as a 32-bit hash tells
  // apart, and where addresses are 32 bits, the most whose bytes a size_t
  // still counts (a power of two).
  static constexpr size_t kMostSlots = static_cast<size_t>(
      std::min<uint64_t>(uint64_t{1} << 32, (SIZE_MAX / sizeof(Slot) + 1) / 2));
  // Members an index holds at most: it is at most half full.
  static constexpr size_t kMostMembers = kMostSlots / 2;

  // The key's hash, folded to 32 bits. The index's place for it is its low
  // bits, so an index of up to 2^32 slots grows from the slots alone.
  static uint32_t hashOf(std::string_view key) {
    const uint64_t hash = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(hash ^ (hash >> 32));
  }

  size_t size() const { return slots_.size(); }  // in slots
  bool empty() const { return slots_.empty(); }

  // The slot a search for `hash` starts at.
  size_t homeOf(uint32_t hash) const { return hash & (slots_.size() - 1); }
  const Slot& operator[](size_t slot) const { return slots_[slot]; }

  // The slot of `key`: the one that holds it, or the empty one where it
  // goes. `keyOf(member)` is the key of a member (from 0) a slot holds.
  template <class KeyOf>
  size_t slotOf(std::string_view key, uint32_t hash, const KeyOf& keyOf) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Slot& held = slots_[slot];
      if (held.member == 0) return slot;
      if (held.hash != hash) continue;
      const std::string_view there = keyOf(held.member - 1);
      if (there.size() == key.size() &&
          (key.empty() ||
           std::memcmp(there.data(), key.data(), key.size()) == 0))
        return slot;
    }
  }

  // Puts `held` in `slot`, an empty one slotOf gave for its key.
  void fill(size_t slot, const Slot& held) { slots_[slot] = held; }
  // Puts `held` in the first free slot from its hash on.
  void place(const Slot& held);

  // Twice the slots (64 at first), every member kept. Gives back the block
  // the old slots were in.
  Block grow();
  // As many slots, all empty.
  void clear();
  // No slots at all: the block they were in, given up.
  Block release() {
    SlotArray none;
    none.swap(slots_);
    return none.takeBlock();
  }

 private:
  // The slots, from the platform's blocks like the arena: a large index
  // comes zeroed, and the block it grows out of goes on as arena room.
  class SlotArray {
   public:
    SlotArray() = default;
    explicit SlotArray(size_t count);  // every slot empty
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Slot& operator[](size_t i) { return slots_[i]; }
    const Slot& operator[](size_t i) const { return slots_[i]; }
    // The block this array holds, if it holds one, given up.
    Block takeBlock() { return std::move(memory_); }
    void swap(SlotArray& other) noexcept {
      memory_.swap(other.memory_);
      std::swap(slots_, other.slots_);
      std::swap(count_, other.count_);
    }

   private:
    Block memory_{nullptr, FreeBlock{0}};
    Slot* slots_ = nullptr;  // in memory_
    size_t count_ = 0;
  };

  SlotArray slots_;
};

}  // namespace zuvex
