#include "parallel-walk/tree-split.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "parallel-walk/folder-path.h"
#include "parallel-walk/listing.h"
#include "walk/walk-policy.h"

namespace zuvex {
namespace {

// Bits of the numbers each part keeps at least: 2^40 templates.
constexpr int kLeastBits = 40;

// Parts made for each that may be walked at once: parts differ in size,
// and the last ones walked would otherwise leave threads idle.
constexpr size_t kPartsPerWalk = 8;

// Folders listed at the start, on the way down to enough parts.
constexpr size_t kMostListedFirst = 64;

// A part being made: its walk, and the bits of the numbers it has.
struct Piece {
  Part part;
  int bits = 64;
};

class TreeSplit {
 public:
  TreeSplit(FolderBudget& budget, WalkFailure& failure)
      : budget_(budget), failure_(failure) {}

  std::vector<Part> split(Frame&& root, size_t maxBegun) {
    std::vector<Piece> pieces(1);
    pieces.front().part.stack.push_back(std::move(root));
    const size_t wanted = maxBegun > 1 ? kPartsPerWalk * maxBegun : 1;
    size_t listings = std::min(kMostListedFirst, budget_.budget() / 4);
    for (bool more = true;
         more && pieces.size() < wanted && !failure_.failed();) {
      more = false;
      // Listed here, a folder is listed before any reader runs: no more
      // of them than parts are still wanted.
      listings = std::min(listings, wanted - pieces.size());
      std::vector<Piece> next;
      for (Piece& piece : pieces) more |= divide(piece, next, listings);
      pieces.swap(next);
    }
    std::vector<Part> parts;
    parts.reserve(pieces.size());
    for (Piece& piece : pieces) parts.push_back(std::move(piece.part));
    return parts;
  }

 private:
  // Puts `piece` into `out`: as the pieces of its folder's entries, each
  // with its share of the numbers, while each keeps kLeastBits; or, when
  // it is one folder and `listings` allow, with that folder listed; else
  // as it is. True when it may divide further.
  bool divide(Piece& piece, std::vector<Piece>& out, size_t& listings) {
    Stack& stack = piece.part.stack;
    Frame& top = stack.back();
    const std::vector<std::pair<size_t, size_t>> runs = runsOf(top.entries);
    const int bits =
        piece.bits - static_cast<int>(std::bit_width(runs.size() - 1));
    if (runs.size() >= 2 && bits >= kLeastBits) {
      for (size_t r = 0; r < runs.size(); ++r) {
        Piece& into = out.emplace_back();
        into.bits = bits;
        into.part.order = piece.part.order + (uint64_t{r} << bits);
        // The way down: each frame's folder, for opening again.
        for (const Frame& frame : stack) {
          Frame& up = into.part.stack.emplace_back();
          up.folder = frame.folder;
          up.name = frame.name;
          up.path = frame.path;
        }
        const auto at = [&](size_t i) {
          return std::make_move_iterator(top.entries.begin() +
                                         static_cast<std::ptrdiff_t>(i));
        };
        into.part.stack.back().entries.assign(at(runs[r].first),
                                              at(runs[r].second));
      }
      return true;
    }
    // Not again into one that could not be opened.
    const bool descends = top.entries.size() == 1 && top.next == 0 &&
                          top.entries[0].isDirectory && listings > 0;
    if (descends) {
      --listings;
      descend(stack);
    }
    out.push_back(std::move(piece));
    return descends;
  }

  // The entries of a folder as runs [from, to): each folder alone, and the
  // files between folders together.
  static std::vector<std::pair<size_t, size_t>> runsOf(
      const FolderEntries& entries) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < entries.size();) {
      size_t to = i + 1;
      if (!entries[i].isDirectory)
        while (to < entries.size() && !entries[to].isDirectory) ++to;
      runs.emplace_back(i, to);
      i = to;
    }
    return runs;
  }

  // Enters the one folder of the top frame of `stack`: opened and listed
  // as the walk would, passed over if it cannot be.
  void descend(Stack& stack) {
    Frame& top = stack.back();
    top.next = 1;
    Frame frame;
    frame.name = top.entries[0].name;
    frame.path = folderPath(*top.path, frame.name);
    platform::Folder folder;
    platform::SystemError error = 0;
    if (!platform::openFolderIn(*top.folder, frame.name, folder, error)) {
      if (endsWalk(WalkStep::Folder, error)) fail(*frame.path, error);
      return;
    }
    frame.folder = budget_.adopt(std::move(folder));
    error = listSorted(*frame.folder, frame.entries);
    if (endsWalk(WalkStep::Listing, error)) {
      fail(*frame.path, error);
      return;
    }
    stack.push_back(std::move(frame));
  }

  void fail(const PathText& path, platform::SystemError error) {
    failure_.fail({ScanFailure::Kind::CannotRead, std::string(path), error});
  }

  FolderBudget& budget_;
  WalkFailure& failure_;
};

}  // namespace

std::vector<Part> splitTree(Frame&& root, size_t maxBegun, FolderBudget& budget,
                            WalkFailure& failure) {
  return TreeSplit(budget, failure).split(std::move(root), maxBegun);
}

}  // namespace zuvex
