#include "parallel-walk/listing-ahead.h"

#include <new>
#include <utility>

#include "threads/cached-allocator.h"
#include "walk/walk-policy.h"

namespace zuvex {

void ListingAhead::askMore(Frame& top) {
  const size_t had = top.ahead.size();
  while (top.ahead.size() < kListAhead && top.askedTo < top.entries.size()) {
    const size_t index = top.askedTo++;
    if (!top.entries[index].isDirectory) continue;
    auto listing = makeCachedShared<Listing>();
    listing->parent = top.folder;
    listing->name = top.entries[index].name;
    top.ahead.emplace_back(index, std::move(listing));
  }
  if (top.ahead.size() > had) handOff_.ask(top.ahead, had);
}

bool ListingAhead::take(Part& part, Listing& listing) {
  using State = Listing::State;
  State state = State::Waiting;
  if (listing.state.compare_exchange_strong(state, State::Walk)) return false;
  if (state == State::Taken) state = handOff_.waitForListing(part, listing);
  return state == State::Done;  // else the reader left it to the walk
}

void ListingAhead::list(const std::shared_ptr<Listing>& listing) {
  handOff_.listingBegins();
  Listing::State waiting = Listing::State::Waiting;
  if (!listing->state.compare_exchange_strong(waiting, Listing::State::Taken)) {
    handOff_.listingEnds();
    return;
  }
  bool done = false;
  try {
    done = listAhead(*listing);
  } catch (const std::bad_alloc&) {
    // The run fails; the walk must still hear that this one ended.
    listing->folder.reset();
    listing->entries = {};
    failure_.outOfMemory();
    done = true;
  }
  // Either way it is not opened from its parent again: the walk opens it
  // from its own frame.
  listing->parent.reset();
  listing->state = done ? Listing::State::Done : Listing::State::Walk;
  handOff_.listingEnds();
}

// Opens and lists `listing` while few enough folders are open. False when
// out of descriptors, or on any error that ends the walk: that is no
// answer, and the walk tries it itself, in its order.
bool ListingAhead::listAhead(Listing& listing) {
  if (!budget_.reserveAhead()) return false;
  platform::Folder folder;
  platform::SystemError error = 0;
  if (!platform::openFolderIn(*listing.parent, listing.name, folder, error)) {
    budget_.giveBack();
    return !endsWalk(WalkStep::Folder, error);
  }
  listing.folder = budget_.share(std::move(folder));
  if (endsWalk(WalkStep::Listing,
               listSorted(*listing.folder, listing.entries))) {
    listing.folder.reset();
    listing.entries.clear();
    return false;
  }
  askDeeper(listing);
  return true;
}

// Asks for the listings of the first subfolders of `listing`, just listed
// ahead: the walk goes down into them next, and would otherwise wait for
// each level in turn.
void ListingAhead::askDeeper(Listing& listing) {
  for (size_t i = 0;
       i < listing.entries.size() && listing.deeper.size() < kListDeeper; ++i) {
    if (!listing.entries[i].isDirectory) continue;
    auto child = makeCachedShared<Listing>();
    child->parent = listing.folder;
    child->name = listing.entries[i].name;
    listing.deeper.emplace_back(i, std::move(child));
  }
  handOff_.askFirst(listing.deeper);
}

}  // namespace zuvex
