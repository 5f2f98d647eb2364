// The ordered walk of one part: its folders entered depth first and its
// templates numbered in byte order of their names, on whichever reader
// holds the part. With readers, it stops once enough files wait for them,
// or where the next folder is still being listed while files wait; the
// next reader to take the part goes on from there.
#pragma once

#include <string>

#include "parallel-walk/folder-holding.h"
#include "parallel-walk/listing-ahead.h"
#include "parallel-walk/part.h"
#include "parallel-walk/reader-hand-off.h"
#include "parallel-walk/template-fetch.h"
#include "parallel-walk/walk-failure.h"

namespace zuvex {

class PartWalk {
 public:
  PartWalk(FolderHolding& holding, ListingAhead& ahead, ReaderHandOff& handOff,
           TemplateFetch& fetch, WalkFailure& failure, bool withReaders)
      : holding_(holding),
        ahead_(ahead),
        handOff_(handOff),
        fetch_(fetch),
        failure_(failure),
        withReaders_(withReaders) {}

  // Walks `part` on until it is done or, with readers, until enough files
  // wait for them; then whoever walks goes reading. True when it is over,
  // everything it found handed out.
  bool walkOn(Part& part);

 private:
  void step(Part& part);
  bool waitsOnReader(const Frame& top) const;
  void enter(Part& part, size_t index, std::string name);
  bool listHere(Part& part, Frame& frame);
  void retire(Part& part, FolderRef folder);
  void addFile(Part& part, std::string name, bool listedRegular);

  FolderHolding& holding_;
  ListingAhead& ahead_;
  ReaderHandOff& handOff_;
  TemplateFetch& fetch_;
  WalkFailure& failure_;
  // Threads beside the walking one that read; with none, the walk reads
  // as it goes.
  const bool withReaders_;
};

}  // namespace zuvex
