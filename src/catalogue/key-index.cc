#include "catalogue/key-index.h"

#include <memory>
#include <new>

#include "platform/platform.h"

namespace zuvex {

KeyIndex::SlotArray::SlotArray(size_t count)
    : memory_(platform::allocateBlock(tableBytes(count * sizeof(Slot))),
              FreeBlock{tableBytes(count * sizeof(Slot))}),
      slots_(reinterpret_cast<Slot*>(memory_.get())),
      count_(count) {
  // A large block comes zeroed, and zero bytes are empty slots: writing
  // them again would only touch every page once more. Its pages come in
  // at once, as slots are read before they are written.
  const size_t bytes = tableBytes(count * sizeof(Slot));
  if (bytes < platform::kLargeBlock)
    std::uninitialized_fill_n(slots_, count, Slot{0, 0});
  else
    platform::populatePages(memory_.get(), bytes);
}

void KeyIndex::place(const Slot& held) {
  const size_t mask = slots_.size() - 1;
  size_t slot = held.hash & mask;
  while (slots_[slot].member != 0) slot = (slot + 1) & mask;
  slots_[slot] = held;
}

Block KeyIndex::grow() {
  if (slots_.size() >= kMostSlots) throw std::bad_alloc();
  // From the old slots, with their hashes: no key is read or hashed again.
  SlotArray old(slots_.empty() ? 64 : slots_.size() * 2);
  old.swap(slots_);
  for (size_t i = 0; i < old.size(); ++i)
    if (old[i].member != 0) place(old[i]);
  return old.takeBlock();
}

void KeyIndex::clear() { SlotArray(slots_.size()).swap(slots_); }

}  // namespace zuvex
