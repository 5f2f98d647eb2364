#include "parallel-walk/part-walk.h"

#include <memory>
#include <utility>

#include "parallel-walk/folder-path.h"
#include "parallel-walk/listing.h"
#include "walk/walk-policy.h"

namespace zuvex {

bool PartWalk::walkOn(Part& part) {
  // An explicit stack, not recursion: trees can be thousands of levels
  // deep.
  part.enough = false;
  while (!part.stack.empty() && !failure_.failed() && !part.enough) step(part);
  if (part.enough && !failure_.failed()) return false;
  if (!part.pending.empty()) handOff_.handOut(part);
  return true;
}

// One entry of the top frame, or the frame left when it has no more.
void PartWalk::step(Part& part) {
  Stack& stack = part.stack;
  Frame& top = stack.back();
  if (top.next == top.entries.size()) {
    leaveToWalk(top.ahead);  // any left after a folder that went away
    retire(part, std::move(top.folder));
    stack.pop_back();
    return;
  }
  ahead_.ask(top);
  if (waitsOnReader(top)) {
    // Whoever walks it next enters it, once it is listed; this one reads.
    part.parkOn = top.ahead.front().second.get();
    part.enough = true;
    return;
  }
  const size_t index = top.next++;
  const platform::DirEntry& entry = top.entries[index];
  const bool isDirectory = entry.isDirectory;
  const bool isFile = entry.isFile;
  // A copy: the stack may grow below, and `top` and `entry` with it.
  std::string name = entry.name;
  if (!holding_.hold(part, stack.size() - 1)) {
    top.next = top.entries.size();  // gone meanwhile: nothing more here
    return;
  }
  if (isDirectory)
    enter(part, index, std::move(name));
  else
    addFile(part, std::move(name), isFile);
}

// Whether the next entry of `top` is a folder a reader is listing while
// files wait to be read: better read them than wait, and let the walk go
// on once the listing is done.
bool PartWalk::waitsOnReader(const Frame& top) const {
  if (top.ahead.empty() || top.ahead.front().first != top.next) return false;
  return top.ahead.front().second->state == Listing::State::Taken &&
         handOff_.queued() > 0;
}

// Opens and lists the folder at entry `index` of the top frame, or takes
// what a reader listed, and pushes it. A folder that cannot be opened is
// passed over; one that cannot be listed to its end keeps what was read.
void PartWalk::enter(Part& part, size_t index, std::string name) {
  Frame& top = part.stack.back();
  Frame frame;
  frame.path = folderPath(*top.path, name);
  frame.name = std::move(name);
  std::shared_ptr<Listing> listing;
  if (!top.ahead.empty() && top.ahead.front().first == index) {
    listing = std::move(top.ahead.front().second);
    top.ahead.erase(top.ahead.begin());
  }
  if (listing && ahead_.take(part, *listing)) {
    if (!listing->folder) return;
    frame.folder = std::move(listing->folder);
    frame.entries = std::move(listing->entries);
    frame.ahead = std::move(listing->deeper);
    if (!frame.ahead.empty()) frame.askedTo = frame.ahead.back().first + 1;
  } else {
    if (listing) listing->parent.reset();
    if (!holding_.open(part, top.folder, frame.name, *frame.path, frame.folder))
      return;
    if (!listHere(part, frame)) return;
  }
  part.stack.push_back(std::move(frame));
}

// Lists the folder of `frame` within the walk. One that cannot be listed
// to its end keeps what was read, as a listing that worked, unless the
// error ends the walk; running out of descriptors waits for the readers'
// and tries again first.
bool PartWalk::listHere(Part& part, Frame& frame) {
  return holding_.retryOutOfDescriptors(
      part, WalkStep::Listing, *frame.path, [&](auto& error) {
        frame.entries.clear();
        error = listSorted(*frame.folder, frame.entries);
        return !endsWalk(WalkStep::Listing, error);
      });
}

// Lets go of a folder the walk is done with. The last to hold it closes
// it, and that is often the walk: with readers, a reader closes it, a
// batch at a time, so that the close is not on the walk's way.
void PartWalk::retire(Part& part, FolderRef folder) {
  if (!folder || !withReaders_) return;
  part.retired.push_back(std::move(folder));
  if (part.retired.size() >= kBatch) handOff_.passRetired(part);
}

// A template of the top frame: read here with no readers, else handed out
// in batches, so that threads meet once per batch, not once per file.
void PartWalk::addFile(Part& part, std::string name, bool listedRegular) {
  const Frame& top = part.stack.back();
  FileJob job{top.folder, top.path, std::move(name), part.order++,
              listedRegular};
  if (!withReaders_) {
    fetch_.readHere(job, false);
    return;
  }
  part.pending.push_back(std::move(job));
  if (part.pending.size() >= kBatch) handOff_.handOut(part);
}

}  // namespace zuvex
