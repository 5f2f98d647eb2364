#include "parallel-walk/folder-holding.h"

#include <utility>

#include "parallel-walk/listing.h"

namespace zuvex {

bool FolderHolding::open(Part& part, const FolderRef& parent,
                         const std::string& name, std::string_view path,
                         FolderRef& out) {
  makeRoom(part.stack);
  waitForRoom(part);
  platform::Folder folder;
  const bool opened =
      retryOutOfDescriptors(part, WalkStep::Folder, path, [&](auto& error) {
        return platform::openFolderIn(*parent, name, folder, error);
      });
  if (opened) out = budget_.adopt(std::move(folder));
  return opened;
}

// Opens the frame `index` again from its nearest held ancestor, or from
// the root's path. Room first: the way down opens folders too.
bool FolderHolding::holdAgain(Part& part, size_t index) {
  makeRoom(part.stack);
  waitForRoom(part);
  platform::Folder folder;
  if (!retryOutOfDescriptors(
          part, WalkStep::Folder, *part.stack[index].path, [&](auto& error) {
            return openDown(part.stack, index, folder, error);
          }))
    return false;
  part.stack[index].folder = budget_.adopt(std::move(folder));
  return true;
}

// Opens stack[index] from its nearest held ancestor, or from the root's
// path, into `folder`.
bool FolderHolding::openDown(const Stack& stack, size_t index,
                             platform::Folder& folder,
                             platform::SystemError& error) {
  size_t from = index;
  while (from > 0 && !stack[from - 1].folder) --from;
  if (from == 0) {
    if (!platform::openRootFolder(root_, folder, error)) return false;
  } else {
    // Borrow the ancestor's descriptor for the way down.
    if (!platform::openFolderIn(*stack[from - 1].folder, stack[from].name,
                                folder, error))
      return false;
  }
  for (++from; from <= index; ++from) {
    platform::Folder next;
    if (!platform::openFolderIn(folder, stack[from].name, next, error))
      return false;
    folder = std::move(next);
  }
  return true;
}

// Lets go of the held folder nearest the root but the top, when one more
// would pass the budget. Folders near the top are the ones used next.
void FolderHolding::makeRoom(Stack& stack) {
  if (!budget_.full()) return;
  for (size_t i = 0; i + 1 < stack.size(); ++i) {
    if (stack[i].folder) {
      stack[i].folder.reset();
      leaveToWalk(stack[i].ahead);
      return;
    }
  }
}

// Waits while too many folders are open and files or listings still in
// flight may let go of some.
void FolderHolding::waitForRoom(Part& part) {
  if (!withReaders_ || !budget_.full()) return;
  handOff_.waitForFolders(part, budget_);
}

// Waits until no file or listing is in flight; false when there are no
// readers.
bool FolderHolding::drain(Part& part) {
  if (!withReaders_) return false;
  handOff_.drain(part);
  return true;
}

}  // namespace zuvex
