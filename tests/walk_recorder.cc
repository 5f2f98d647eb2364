/*
 * Runs a walk with a sink that copies templates into a map keyed by their number, then flattens
 * the map into a list, so accounts compare alike whatever order the readers called in. The sink
 * can be made to fail at one path, and the walk's result is kept beside the list. That list can
 * then be parsed, in order, into a rendered catalogue.
 */
#include "walk_recorder.h"

#include <algorithm>
#include <cstdint>
#include <map>
#if ZUVEX_THREADS
#include <mutex>
#endif

#include "catalogue/catalogue.h"
#include "keys/content-stream.h"
#include "output/output.h"

namespace zuvex {

std::string WalkAccount::ending() const {
  if (whole) return "whole";
  if (failure.kind == ScanFailure::Kind::OutOfMemory) return "out of memory";
  return "cannot read " + failure.path + ": error " +
         std::to_string(failure.error);
}

namespace {

// The reader's own failure, told apart from any of the system's.
constexpr platform::SystemError kReaderError = 99999;

std::string contentOf(const TemplateFile& file) {
  std::string content(file.head);
  if (file.file == nullptr) return content;
  char piece[16 << 10];
  platform::SystemError error = 0;
  while (size_t got = file.file->read(piece, sizeof piece, error))
    content.append(piece, got);
  // A read error becomes part of the content, so a template cut short shows up when accounts are
  // compared.
  if (error != 0) content += "<read error " + std::to_string(error) + ">";
  return content;
}

}  // namespace

WalkAccount recordWalk(const Walker& walk, const std::string& failAt) {
  WalkAccount account;
#if ZUVEX_THREADS
  std::mutex mutex;  // readers call on threads of their own
#endif
  std::map<uint64_t, FoundFile> byNumber;
  uint64_t lastCalled = 0;
  bool called = false;
  const TemplateSink sink = [&](unsigned reader, const TemplateFile& file,
                                ScanFailure& failure) {
    // Read before the lock is taken, so readers wait for each other only while recording.
    FoundFile found{file.path(), contentOf(file), file.isRoot};
    // Compared now because `found` is moved from below.
    const bool fails = found.path == failAt;
#if ZUVEX_THREADS
    const std::lock_guard lock(mutex);
#endif
    account.highestReader = std::max(account.highestReader, reader);
    // On a repeated number the map keeps the first template and drops this one.
    if (!byNumber.emplace(file.order, std::move(found)).second)
      account.numberRepeated = true;
    // `called` lets a first number of 0 pass, which would otherwise equal the initial
    // `lastCalled`.
    if (called && file.order <= lastCalled) account.numberOutOfOrder = true;
    called = true;
    lastCalled = file.order;
    // The failing template is already recorded, so it too appears in `files`.
    if (fails) {
      failure = {ScanFailure::Kind::CannotRead, failAt, kReaderError};
      return false;
    }
    return true;
  };
  account.whole = walk(sink, account.failure);
  for (auto& [number, found] : byNumber)
    account.files.push_back(std::move(found));
  return account;
}

std::string catalogueOf(const WalkAccount& account) {
  Catalogue catalogue;
  // Positions here are list indexes, without gaps, not the walk's own numbers.
  for (size_t i = 0; i < account.files.size(); ++i)
    parseContentInto(account.files[i].content, catalogue, i);
  return renderCatalogue(catalogue);
}

}  // namespace zuvex
