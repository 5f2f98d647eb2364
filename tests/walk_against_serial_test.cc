// The parallel walk held to the serial one: the same templates with the
// same numbers' order and contents, the same catalogue, and the same
// failures, on every reader count, on random trees with links, FIFOs and
// locked folders, and under few descriptors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue.h"
#include "output.h"
#include "scan.h"
#include "serial-walk.h"
#include "tree_fixtures.h"
#include "walk.h"
#include "walk_recorder.h"

namespace zuvex {
namespace {

constexpr unsigned kMostReaders = 8;

WalkAccount serialAccount(const std::string& root,
                          const std::string& failAt = {}) {
  return recordWalk(
      [&](const TemplateReader& read, ScanFailure& failure) {
        return walkSerially(root, read, failure);
      },
      failAt);
}

WalkAccount parallelAccount(const std::string& root, unsigned readers,
                            const std::string& failAt = {}) {
  return recordWalk(
      [&](const TemplateReader& read, ScanFailure& failure) {
        return walkTemplates(root, readers, read, failure);
      },
      failAt);
}

// Where two lists of templates first differ, or "" when they do not.
std::string firstDifference(const std::vector<FoundFile>& got,
                            const std::vector<FoundFile>& want) {
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    if (i >= got.size()) return "missing " + want[i].path;
    if (i >= want.size()) return "extra " + got[i].path;
    if (got[i].path != want[i].path)
      return "#" + std::to_string(i) + " " + got[i].path + ", not " +
             want[i].path;
    if (got[i] != want[i]) return "content of " + got[i].path;
  }
  return "";
}

// The walk's ending, and what it read when it read all.
void expectSameAccount(const WalkAccount& got, const WalkAccount& want,
                       const std::string& where) {
  EXPECT_FALSE(got.numberRepeated) << where;
  EXPECT_LT(got.highestReader, kMostReaders) << where;
  ASSERT_EQ(got.ending(), want.ending()) << where;
  if (!want.whole) return;
  EXPECT_EQ(firstDifference(got.files, want.files), "") << where;
  EXPECT_EQ(catalogueOf(got), catalogueOf(want)) << where;
}

// The catalogue scanFolder writes, or how it failed.
std::string scanned(const std::string& root, unsigned threads) {
  Catalogue catalogue;
  ScanFailure failure;
  if (!scanFolder(root, catalogue, failure, threads))
    return (failure.kind == ScanFailure::Kind::OutOfMemory
                ? "out of memory"
                : "cannot read " + failure.path + ": error ") +
           std::to_string(failure.error);
  return renderCatalogue(catalogue);
}

// Walks the random trees as nobody, so that what is locked stays locked.
TEST(WalkAgainstSerial, EveryReaderCountGivesTheSerialWalk) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const RandomTree tree(seed, true);
#ifndef _WIN32
    const AsNobody nobody;
#endif
    const WalkAccount serial = serialAccount(tree.root());
    ASSERT_EQ(serial.ending(), "whole") << "seed " << seed;
    EXPECT_FALSE(serial.files.empty());
    const std::string catalogue = scanned(tree.root(), 1);
    EXPECT_EQ(catalogue, catalogueOf(serial)) << "seed " << seed;
    for (unsigned readers = 1; readers <= kMostReaders; ++readers) {
      const std::string where =
          "seed " + std::to_string(seed) + ", " + std::to_string(readers);
      expectSameAccount(parallelAccount(tree.root(), readers), serial,
                        where + " readers");
      EXPECT_EQ(scanned(tree.root(), readers), catalogue)
          << where << " threads";
    }
  }
}

// A reader that fails ends either walk with its failure, wherever in the
// walk it is and however many read.
TEST(WalkAgainstSerial, AReaderFailingEndsEitherWalkWithItsFailure) {
  const RandomTree tree(5, true);
  const std::vector<FoundFile> all = serialAccount(tree.root()).files;
  ASSERT_GE(all.size(), 3u);
  for (size_t at : {size_t{0}, all.size() / 2, all.size() - 1}) {
    const std::string failAt = all[at].path;
    const WalkAccount serial = serialAccount(tree.root(), failAt);
    EXPECT_EQ(serial.ending(), "cannot read " + failAt + ": error 99999");
    EXPECT_EQ(serial.files.size(), at + 1);
    for (unsigned readers = 1; readers <= kMostReaders; ++readers)
      expectSameAccount(parallelAccount(tree.root(), readers, failAt), serial,
                        failAt + ", " + std::to_string(readers) + " readers");
  }
}

#ifndef _WIN32
// Under few descriptors, folders are let go and opened again, and readers
// wait for descriptors others hold: the same templates, or, with too few
// for the walk to open the root (0 free) or the first folder below it
// (1), the same failure. The parallel walk on as many readers as the
// descriptors allow (readerCount), as a scan runs it: each reader holds
// descriptors of its own. (With 2 free, the serial walk's two folders
// leave none for a file, where parallel readers may wait for one: no
// outcome to compare.)
TEST(WalkAgainstSerial, FewDescriptorsGiveTheSerialWalk) {
  for (unsigned seed : {3u, 7u}) {
    const RandomTree tree(seed, true);
    const AsNobody nobody;
    for (size_t free : {0, 1, 3, 4, 6, 12, 20, 40}) {
      if (kSanitized && free < 6) continue;
      // Set again for each walk: see FewDescriptors.
      const auto within = [free](auto walk) {
        const FewDescriptors few(free);
        return walk();
      };
      const WalkAccount serial =
          within([&] { return serialAccount(tree.root()); });
      EXPECT_EQ(serial.whole, free > 1) << serial.ending();
      const std::string catalogue =
          within([&] { return scanned(tree.root(), 1); });
      for (unsigned readers = 1; readers <= kMostReaders; ++readers) {
        const std::string where = "seed " + std::to_string(seed) + ", " +
                                  std::to_string(free) + " free, " +
                                  std::to_string(readers);
        expectSameAccount(within([&] {
                            return parallelAccount(tree.root(),
                                                   readerCount(readers));
                          }),
                          serial, where + " readers");
        EXPECT_EQ(within([&] { return scanned(tree.root(), readers); }),
                  catalogue)
            << where << " threads";
      }
    }
  }
}
#endif

}  // namespace
}  // namespace zuvex
