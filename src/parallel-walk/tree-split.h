// The tree split into parts, in walk order, for several to be walked at
// once: the root's folders and the runs of files between them, and, while
// there are few parts, those of the parts' folders in turn.
#pragma once

#include <cstddef>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/part.h"
#include "parallel-walk/walk-failure.h"

namespace zuvex {

// Splits the walk of `root`, the root's frame as listed, into parts for
// `maxBegun` walked at once. A part that is a single folder is listed
// here, on the way down, to be split next. One part where no two can be
// walked at once.
std::vector<Part> splitTree(Frame&& root, size_t maxBegun, FolderBudget& budget,
                            WalkFailure& failure);

}  // namespace zuvex
