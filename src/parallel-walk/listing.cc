#include "parallel-walk/listing.h"

#include <algorithm>

#include "walk/template-names.h"

namespace zuvex {

platform::SystemError listSorted(const platform::Folder& folder,
                                 FolderEntries& entries) {
  const platform::SystemError error = platform::listFolder(folder, entries);
  // Dropped here, the rest cost no sort and no step of the walk, which is
  // the one part done in order.
  std::erase_if(entries, [](const platform::DirEntry& entry) {
    return !isWalked(entry);
  });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return error;
}

void leaveToWalk(ListingsAhead& ahead) {
  for (auto& [index, listing] : ahead) {
    Listing::State waiting = Listing::State::Waiting;
    if (listing->state.compare_exchange_strong(waiting, Listing::State::Walk))
      listing->parent.reset();
  }
}

}  // namespace zuvex
