#include "catalogue/catalogue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalogue/catalogue-blocks.h"
#include "catalogue/key-sort.h"
#include "platform/platform.h"

namespace zuvex {
namespace {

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

Catalogue::Catalogue(std::initializer_list<Member> members) {
  for (const auto& [key, text] : members) set(key, text);
}

void Catalogue::growList() {
  // From kWholeBlocksFrom the list takes whole large blocks: fill them
  // before moving on, rather than copy into a fresh block at every
  // doubling.
  const size_t doubled = std::max<size_t>(2 * entries_.capacity(), 64);
  const size_t bytes = tableBytes(doubled * sizeof(void*));
  entries_.reserve(std::min(bytes / sizeof(void*), entries_.max_size()));
}

void Catalogue::set(std::string_view key, std::string_view text,
                    uint64_t order) {
  const Setting one{key, text, order};
  setMany(&one, 1);
}

void Catalogue::setHashed(const Setting& setting, uint64_t sequence,
                          uint32_t hash) {
  const size_t slot = index_.slotOf(
      setting.key, hash, [this](uint32_t member) { return keyOf(member); });
  if (const uint32_t held = index_[slot].member) {
    Record* const record = entries_[held - 1];
    if (record->order > setting.order) return;
    record->order = setting.order;
    record->sequence = sequence;
    entries_[held - 1] = arena_.storeText(*record, setting.text);
    if (arena_.wasteful()) compact();
    return;
  }
  if (entries_.size() >= KeyIndex::kMostMembers) throw std::bad_alloc();
  Record* record =
      arena_.newRecord(setting.key, setting.text, setting.order, sequence);
  if (entries_.size() == entries_.capacity()) growList();
  entries_.push_back(record);
  index_.fill(slot, {hash, static_cast<uint32_t>(entries_.size())});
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
  if (index_.empty() && !entries_.empty()) {  // given up: built anew
    growIndexFor(0);
    indexAll();
  }
  for (size_t from = 0; from < count; from += kGroup) {
    const size_t n = std::min(kGroup, count - from);
    const Setting* group = settings + from;
    growIndexFor(n);
    // First every slot, then the members they hold, then the records
    // those point at, then the work: the waits for memory overlap.
    for (size_t i = 0; i < n; ++i) {
      hashes[i] = KeyIndex::hashOf(group[i].key);
      prefetch(&index_[index_.homeOf(hashes[i])]);
    }
    for (size_t i = 0; i < n; ++i)
      if (const uint32_t held = index_[index_.homeOf(hashes[i])].member)
        prefetch(&entries_[held - 1]);
    for (size_t i = 0; i < n; ++i)
      if (const uint32_t held = index_[index_.homeOf(hashes[i])].member)
        prefetch(entries_[held - 1]);
    for (size_t i = 0; i < n; ++i)
      setHashed(group[i], sequences ? sequences[from + i] : ++sequence_,
                hashes[i]);
  }
}

void Catalogue::compact() {
  RecordArena fresh = arena_.emptyLike();
  std::vector<Record*, ListAllocator> moved;
  moved.reserve(entries_.size());
  for (const Record* r : entries_) moved.push_back(fresh.copyOf(*r));
  arena_.replaceWith(std::move(fresh));
  entries_ = std::move(moved);
  index_.clear();  // the records moved
  indexAll();
}

void Catalogue::growIndexFor(size_t more) {
  // At most half full, so probes stay short.
  while (2 * (entries_.size() + more) > index_.size())
    arena_.addSpare(index_.grow());
}

void Catalogue::indexAll() {
  for (size_t i = 0; i < entries_.size(); ++i)
    index_.place({KeyIndex::hashOf(keyOf(i)), static_cast<uint32_t>(i + 1)});
}

void Catalogue::giveUpRoom(std::vector<Block>& into) {
  arena_.takeSpares(into);
  if (Block slots = index_.release()) into.push_back(std::move(slots));
}

void Catalogue::mergeFrom(const Catalogue& other) {
  constexpr size_t kGroup = 64;
  Setting group[kGroup];
  uint64_t sequences[kGroup];
  for (size_t from = 0; from < other.entries_.size(); from += kGroup) {
    const size_t n = std::min(kGroup, other.entries_.size() - from);
    for (size_t i = 0; i < n; ++i) {
      const Record* r = other.entries_[from + i];
      group[i] = {
          {r->key(), r->keyLength()}, {r->text, r->textLength()}, r->order};
      sequences[i] = r->sequence;  // when it was set there
    }
    setGroups(group, sequences, n);
  }
}

std::optional<std::string_view> Catalogue::find(std::string_view key) const {
  if (index_.empty()) {
    // No index: none was needed yet, or it was given up.
    for (const Record* r : entries_)
      if (std::string_view(r->key(), r->keyLength()) == key)
        return std::string_view(r->text, r->textLength());
    return std::nullopt;
  }
  const size_t slot =
      index_.slotOf(key, KeyIndex::hashOf(key),
                    [this](uint32_t member) { return keyOf(member); });
  const uint32_t held = index_[slot].member;
  if (held == 0) return std::nullopt;
  const Record* record = entries_[held - 1];
  return std::string_view(record->text, record->textLength());
}

Catalogue& mergeCatalogues(std::vector<Catalogue>& catalogues) {
  for (size_t i = 1; i < catalogues.size(); ++i) {
    if (catalogues[0].empty())
      catalogues[0] = std::move(catalogues[i]);
    else
      catalogues[0].mergeFrom(catalogues[i]);
    catalogues[i] = Catalogue();  // its memory back before the output
  }
  return catalogues[0];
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
