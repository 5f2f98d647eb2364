// What a walk hands its reader, gathered in walk order, for tests to
// compare walks by.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "walk/template-sink.h"

namespace zuvex {

// A template as the reader got it.
struct FoundFile {
  std::string path;
  std::string content;  // its head and the rest read from its file
  bool isRoot = false;
  bool operator==(const FoundFile&) const = default;
};

// How a walk ended, and the templates it handed out in the order of their
// numbers.
struct WalkAccount {
  bool whole = false;  // what the walk returned
  ScanFailure failure;
  std::vector<FoundFile> files;
  // Faults of the walk itself: a number handed out twice; and, where one
  // reader reads, a number not greater than the one before.
  bool numberRepeated = false;
  bool numberOutOfOrder = false;
  unsigned highestReader = 0;

  // "whole", or the failure's kind, path and error, to compare and show.
  std::string ending() const;
};

// A walk, given the reader to hand templates to.
using Walker = std::function<bool(const TemplateSink&, ScanFailure&)>;

// Runs `walk` with a reader that keeps every template; readers may call it
// at once. When a template's path is `failAt`, the reader fails there.
WalkAccount recordWalk(const Walker& walk, const std::string& failAt = {});

// The catalogue the templates of `account` give, read in its order.
std::string catalogueOf(const WalkAccount& account);

}  // namespace zuvex
