#include "parallel-walk/part-turns.h"

#include <algorithm>

#include "parallel-walk/listing.h"

namespace zuvex {

PartTurns::PartTurns(std::vector<Part>& parts, size_t maxBegun)
    : parts_(parts), maxBegun_(maxBegun), left_(parts.size()) {
  begun_.reserve(maxBegun_);
}

Part* PartTurns::free() {
  for (Part* part : begun_)
    if (!part->held && !part->parked) return part;
  if (begun_.size() < maxBegun_ && next_ < parts_.size()) return &parts_[next_];
  return nullptr;
}

void PartTurns::hold(Part* part) {
  if (part == parts_.data() + next_) {
    begun_.push_back(part);  // within what was reserved
    ++next_;
  }
  part->held = true;
}

bool PartTurns::leave(Part& part, bool over) {
  part.held = false;
  if (over) {
    std::erase(begun_, &part);
    part.parkOn = nullptr;
    return --left_ == 0;
  }
  if (part.parkOn) {
    // Parked until the listing it stopped at ends: taken again at once, it
    // would only stop there again. Marked before the listing is looked at,
    // and the reader looks at the mark after ending it, so one of them
    // sees the other's.
    part.parked = true;
    ++parked_;
    if (part.parkOn->state != Listing::State::Taken) {
      part.parked = false;
      part.parkOn = nullptr;
      --parked_;
    }
  }
  return false;
}

void PartTurns::unpark() {
  for (Part* part : begun_) {
    if (part->parked && part->parkOn->state != Listing::State::Taken) {
      part->parked = false;
      part->parkOn = nullptr;
      --parked_;
    }
  }
}

}  // namespace zuvex
