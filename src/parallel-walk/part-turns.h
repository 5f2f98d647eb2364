// Whose turn it is at the parts: at most so many begun at once, each
// walked by one reader at a time, and one that stopped at a folder still
// being listed parked until that listing ends. Changed only under the
// hand-off's lock; it has none of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "parallel-walk/part.h"

namespace zuvex {

class PartTurns {
 public:
  // `parts` in walk order, made before the readers start.
  PartTurns(std::vector<Part>& parts, size_t maxBegun);

  // No part is left to walk: the walk is over.
  bool over() const { return left_ == 0; }

  // A part a reader may walk now: one begun that nobody walks or waits
  // for, else the next one, while few enough are begun.
  Part* free();

  // Gives `part`, as free() found it, to a reader.
  void hold(Part* part);

  // Takes `part` back from its reader: `over` when it is done. True when
  // that was the last part.
  bool leave(Part& part, bool over);

  // Parts parked on a listing, read without the lock by the reader that
  // ends one.
  size_t parked() const { return parked_.load(); }

  // Frees the parts parked on a listing that ended.
  void unpark();

 private:
  std::vector<Part>& parts_;
  const size_t maxBegun_;     // parts walked at once at most
  std::vector<Part*> begun_;  // parts begun and not over
  size_t next_ = 0;           // the first part not begun
  size_t left_ = 0;           // parts not over
  std::atomic<size_t> parked_ = 0;
};

}  // namespace zuvex
