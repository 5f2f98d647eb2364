#include "catalogue.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "key-sort.h"
#include "platform.h"

namespace zuvex {
namespace {

// The key's hash, folded to 32 bits. The index's place for it is its low
// bits, so an index of up to 2^32 slots grows from the slots alone.
uint32_t hashOf(std::string_view key) {
  const uint64_t hash = std::hash<std::string_view>{}(key);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Members a catalogue holds at most: its index, at most half full, has no
// more than 2^32 slots.
constexpr size_t kMostMembers = size_t{1} << 31;

// True when a byte of `key` is 0x80 or above; eight at a time.
bool hasNonAscii(std::string_view key) {
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  size_t i = 0;
  uint64_t any = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    any |= word;
  }
  for (; i < key.size(); ++i) any |= static_cast<unsigned char>(key[i]);
  return (any & kHighs) != 0;
}

}  // namespace

// The list holds object pointers, each the size of a void*. The vector
// asks for no more than its max_size(), so the product cannot overflow.
Catalogue::Record** Catalogue::ListAllocator::allocate(size_t count) {
  return reinterpret_cast<Record**>(
      platform::allocateBlock(tableBytes(count * sizeof(void*))));
}

void Catalogue::ListAllocator::deallocate(Record** list,
                                          size_t count) noexcept {
  platform::freeBlock(reinterpret_cast<char*>(list),
                      tableBytes(count * sizeof(void*)));
}

Catalogue::SlotArray::SlotArray(size_t count)
    : memory_(platform::allocateBlock(tableBytes(count * sizeof(Slot))),
              FreeBlock{tableBytes(count * sizeof(Slot))}),
      slots_(reinterpret_cast<Slot*>(memory_.get())),
      count_(count),
      used_(count * sizeof(Slot)) {
  // A large block comes zeroed, and zero bytes are empty slots: writing
  // them again would only touch every page once more.
  if (tableBytes(count * sizeof(Slot)) < platform::kHugePage)
    std::uninitialized_fill_n(slots(), count, Slot{0, 0});
}

Catalogue::SlotArray Catalogue::SlotArray::grown(size_t count) {
  const size_t bytes = count * sizeof(Slot);
  const size_t block = memory_ ? memory_.get_deleter().size : 0;
  // Only a block from kHugePage bytes comes zeroed.
  if (block < platform::kHugePage || block - used_ < bytes)
    return SlotArray(count);
  SlotArray next;
  next.slots_ = reinterpret_cast<Slot*>(memory_.get() + used_);
  next.count_ = count;
  next.used_ = used_ + bytes;
  next.memory_ = std::move(memory_);
  return next;
}

Catalogue::Catalogue(std::initializer_list<Member> members) {
  for (const auto& [key, text] : members) set(key, text);
}

size_t Catalogue::slotOf(std::string_view key, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& held = slots_[slot];
    if (held.member == 0) return slot;
    if (held.hash != hash) continue;
    const Record* record = recordAt(held);
    if (record->keyLength == key.size() &&
        (key.empty() ||
         std::memcmp(record->key(), key.data(), key.size()) == 0))
      return slot;
  }
}

void Catalogue::place(const Slot& held) {
  const size_t mask = slots_.size() - 1;
  size_t slot = held.hash & mask;
  while (slots_[slot].member != 0) slot = (slot + 1) & mask;
  slots_[slot] = held;
}

void Catalogue::rehash(size_t size) {
  // From the old slots, with their hashes: no key is read or hashed again.
  SlotArray old = slots_.grown(size);
  old.swap(slots_);
  for (size_t i = 0; i < old.size(); ++i)
    if (old[i].member != 0) place(old[i]);
  arena_.addSpare(old.takeBlock());
}

void Catalogue::reindex() {
  SlotArray(slots_.size()).swap(slots_);
  for (size_t i = 0; i < entries_.size(); ++i)
    place({hashOf(member(i).first), static_cast<uint32_t>(i + 1)});
}

void Catalogue::growList() {
  // From kHugeFrom the list takes whole huge pages: fill them before
  // moving on. Doubled into a fresh block each time, it would have the
  // kernel zero one more huge page at every step.
  const size_t doubled = std::max<size_t>(2 * entries_.capacity(), 64);
  const size_t bytes = tableBytes(doubled * sizeof(void*));
  entries_.reserve(std::min(bytes / sizeof(void*), entries_.max_size()));
}

void Catalogue::grow() {
  if (slots_.size() >= 2 * kMostMembers) throw std::bad_alloc();
  rehash(slots_.empty() ? 64 : slots_.size() * 2);
}

void Catalogue::set(std::string_view key, std::string_view text,
                    uint64_t order) {
  const Setting one{key, text, order};
  setMany(&one, 1);
}

void Catalogue::setHashed(const Setting& setting, uint64_t sequence,
                          uint32_t hash) {
  const size_t slot = slotOf(setting.key, hash);
  if (slots_[slot].member != 0) {
    Record* const record = recordAt(slots_[slot]);
    if (record->order > setting.order) return;
    record->order = setting.order;
    record->sequence = sequence;
    arena_.storeText(*record, setting.text);
    if (arena_.wasteful()) compact();
    return;
  }
  if (entries_.size() >= kMostMembers) throw std::bad_alloc();
  Record* record =
      arena_.newRecord(setting.key, setting.text, setting.order, sequence);
  if (entries_.size() == entries_.capacity()) growList();
  entries_.push_back(record);
  slots_[slot] = {hash, static_cast<uint32_t>(entries_.size())};
  if (hasNonAscii(setting.key))
    nonAscii_.push_back(static_cast<uint32_t>(entries_.size() - 1));
}

void Catalogue::setMany(const Setting* settings, size_t count) {
  setGroups(settings, nullptr, count);
}

void Catalogue::setGroups(const Setting* settings, const uint64_t* sequences,
                          size_t count) {
  constexpr size_t kGroup = 16;
  uint32_t hashes[kGroup];
  for (size_t from = 0; from < count; from += kGroup) {
    const size_t n = std::min(kGroup, count - from);
    const Setting* group = settings + from;
    // At most half full, so probes stay short.
    while (2 * (entries_.size() + n) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    // First every slot, then the members they hold, then the records
    // those point at, then the work: the waits for memory overlap.
    for (size_t i = 0; i < n; ++i) {
      hashes[i] = hashOf(group[i].key);
      prefetch(&slots_[hashes[i] & mask]);
    }
    for (size_t i = 0; i < n; ++i)
      if (const uint32_t held = slots_[hashes[i] & mask].member)
        prefetch(&entries_[held - 1]);
    for (size_t i = 0; i < n; ++i)
      if (const Slot& held = slots_[hashes[i] & mask]; held.member != 0)
        prefetch(recordAt(held));
    for (size_t i = 0; i < n; ++i)
      setHashed(group[i], sequences ? sequences[from + i] : ++sequence_,
                hashes[i]);
  }
}

void Catalogue::compact() {
  RecordArena fresh;
  std::vector<Record*, ListAllocator> moved;
  moved.reserve(entries_.size());
  for (const Record* r : entries_) moved.push_back(fresh.copyOf(*r));
  arena_.replaceWith(std::move(fresh));
  entries_ = std::move(moved);
  reindex();  // the records moved
}

void Catalogue::mergeFrom(const Catalogue& other) {
  constexpr size_t kGroup = 64;
  Setting group[kGroup];
  uint64_t sequences[kGroup];
  for (size_t from = 0; from < other.entries_.size(); from += kGroup) {
    const size_t n = std::min(kGroup, other.entries_.size() - from);
    for (size_t i = 0; i < n; ++i) {
      const Record* r = other.entries_[from + i];
      group[i] = {{r->key(), r->keyLength}, {r->text, r->textLength}, r->order};
      sequences[i] = r->sequence;  // when it was set there
    }
    setGroups(group, sequences, n);
  }
}

std::optional<std::string_view> Catalogue::find(std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& held = slots_[slotOf(key, hashOf(key))];
  if (held.member == 0) return std::nullopt;
  const Record* record = recordAt(held);
  return std::string_view(record->text, record->textLength);
}

Catalogue& mergeParts(std::vector<Catalogue>& parts) {
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[0].empty())
      parts[0] = std::move(parts[i]);
    else
      parts[0].mergeFrom(parts[i]);
    parts[i] = Catalogue();  // its memory back before the output
  }
  return parts[0];
}

std::vector<uint32_t> Catalogue::sortedIndices() const {
  std::vector<std::string_view> keys(entries_.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + 8 < keys.size()) prefetchEntry(i + 8);
    keys[i] = member(i).first;
  }
  KeySorter sorter;
  sorter.sort(keys);
  return sorter.takeOrder();
}

}  // namespace zuvex
