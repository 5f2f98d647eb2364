// The parallel walk held to the serial one: the same templates with the
// same numbers' order and contents, the same catalogue, and the same
// failures, on every reader count, on a table of random trees, some with
// links, FIFOs and locked folders, under several descriptor limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "output/output.h"
#include "parallel-walk/parallel-walk.h"
#include "run/folder-scan.h"
#include "tree_fixtures.h"
#include "walk/serial-walk.h"
#include "walk_recorder.h"

namespace zuvex {
namespace {

constexpr unsigned kMostReaders = 8;

WalkAccount serialAccount(const std::string& root,
                          const std::string& failAt = {}) {
  return recordWalk(
      [&](const TemplateSink& sink, ScanFailure& failure) {
        return walkSerially(root, sink, failure);
      },
      failAt);
}

WalkAccount parallelAccount(const std::string& root, unsigned readers,
                            const std::string& failAt = {}) {
  return recordWalk(
      [&](const TemplateSink& sink, ScanFailure& failure) {
        return walkTemplates(root, readers, sink, failure);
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

// Descriptors left free for a walk; kAllOfThem: as many as the process
// has.
constexpr size_t kAllOfThem = SIZE_MAX;

// One tree under one limit, walked by every reader count.
struct OracleCase {
  std::string name;
  unsigned seed;
  bool hostile;  // links, FIFOs and locked folders, walked as nobody
  size_t free;
};

// Trees and the limits each is walked under. Under few descriptors
// folders are let go and opened again, and readers wait for descriptors
// others hold: the same templates, or, with too few for the walk to open
// the root (0 free) or the first folder below it (1), the same failure.
// (With 2 free, the serial walk's two folders leave none for a file,
// where parallel readers may wait for one: no outcome to compare.) 197:
// enough that parts of the walk are walked at once.
std::vector<OracleCase> oracleCases() {
  struct Rows {
    bool hostile;
    std::vector<unsigned> seeds;
    std::vector<size_t> frees;
  };
  const Rows rows[] = {
      {false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {kAllOfThem}},
      {false, {3, 7, 11}, {4, 5, 9, 197}},
      {true, {1, 2, 3, 4, 5, 6, 7, 8}, {kAllOfThem}},
      {true, {3, 7}, {0, 1, 3, 4, 6, 12, 20, 40}},
  };
  std::vector<OracleCase> cases;
  for (const Rows& row : rows)
    for (const unsigned seed : row.seeds)
      for (const size_t free : row.frees) {
#ifdef _WIN32
        if (free != kAllOfThem) continue;  // no descriptor limit to set
#endif
        cases.push_back(
            {(row.hostile ? "Hostile" : "Plain") + std::to_string(seed) +
                 (free == kAllOfThem ? "" : "Free" + std::to_string(free)),
             seed, row.hostile, free});
      }
  return cases;
}

class WalkAgainstSerial : public testing::TestWithParam<OracleCase> {};

// Every reader count walks a tree as the serial walk does and scans it
// into the same catalogue, under any limit; under one that leaves the
// walk room, that is the catalogue of the process's own. The parallel
// walk on as many readers as the descriptors allow (readerCount), as a
// scan runs it: each reader holds descriptors of its own.
TEST_P(WalkAgainstSerial, EveryReaderCountGivesTheSerialWalk) {
  const OracleCase& c = GetParam();
  if (kSanitized && c.free < 4)
    GTEST_SKIP() << "the sanitizers' own descriptors leave too few";
  const RandomTree tree(c.seed, c.hostile);
#ifndef _WIN32
  std::optional<AsNobody> nobody;  // so that what is locked stays locked
  if (c.hostile) nobody.emplace();
#endif
  const std::string whole = scanned(tree.root(), 1);
  // Set again for each walk: see FewDescriptors.
  const auto within = [&](auto walk) {
#ifndef _WIN32
    if (c.free != kAllOfThem) {
      const FewDescriptors few(c.free);
      return walk();
    }
#endif
    return walk();
  };
  const WalkAccount serial = within([&] { return serialAccount(tree.root()); });
  ASSERT_EQ(serial.whole, c.free > 1) << serial.ending();
  const std::string catalogue = within([&] { return scanned(tree.root(), 1); });
  if (serial.whole) {
    EXPECT_FALSE(serial.files.empty());
    EXPECT_EQ(catalogue, catalogueOf(serial));
    EXPECT_EQ(catalogue, whole);
  }
  for (unsigned readers = 1; readers <= kMostReaders; ++readers) {
    const std::string where = std::to_string(readers);
    expectSameAccount(within([&] {
                        return parallelAccount(tree.root(),
                                               c.free == kAllOfThem
                                                   ? readers
                                                   : readerCount(readers));
                      }),
                      serial, where + " readers");
    EXPECT_EQ(within([&] { return scanned(tree.root(), readers); }), catalogue)
        << where << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, WalkAgainstSerial,
                         testing::ValuesIn(oracleCases()),
                         [](const auto& info) { return info.param.name; });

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

}  // namespace
}  // namespace zuvex
