// The serial walk and the scan on one thread, over the fake platform: what
// they do when the system says no where no real tree can make it say so.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fake_platform.h"
#include "output/output.h"
#include "run/failure-message.h"
#include "run/folder-scan.h"
#include "walk/serial-walk.h"
#include "walk_recorder.h"
#if ZUVEX_THREADS
#include "parallel-walk/parallel-walk.h"
#endif

namespace zuvex {
namespace {

using fake::FakeSystem;
using platform::SystemError;
using Paths = std::vector<std::string>;

// How the serial walk ended ("whole", or its one message), and the paths
// of the templates it read, in its order.
struct Walked {
  std::string ending;
  Paths paths;
};

Walked walked(const std::string& root = "root") {
  const WalkAccount account =
      recordWalk([&](const TemplateSink& sink, ScanFailure& failure) {
        return walkSerially(root, sink, failure);
      });
  Walked walk{account.whole ? "whole" : describeFailure(account.failure), {}};
  for (const FoundFile& file : account.files) walk.paths.push_back(file.path);
  return walk;
}

// The scan on one thread, as the tool runs it: its catalogue as written,
// or its one message.
std::string scannedOrMessage(const std::string& root = "root") {
  Catalogue catalogue;
  ScanFailure failure;
  if (!scanFolder(root, catalogue, failure, 1)) return describeFailure(failure);
  return renderCatalogue(catalogue);
}

std::string marked(const std::string& key, const std::string& text) {
  return "<p data-vorantel=\"" + key + "\">" + text + "</p>\n";
}

// Opened in this order after the root, root/b before root/b/c.html.
void smallTree(FakeSystem& fake) {
  fake.file("root/a.html", marked("a", "A"));
  fake.file("root/b/c.html", marked("c", "C"));
  fake.file("root/d.html", marked("d", "D"));
}

template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// -- Listed, then gone or locked when opened: passed over, and the run
// goes on with the rest.

struct GoneCase {
  const char* name;
  const char* path;
  SystemError error;
  Paths read;
};

class GoneBeforeOpen : public testing::TestWithParam<GoneCase> {};

TEST_P(GoneBeforeOpen, IsPassedOver) {
  const GoneCase& c = GetParam();
  FakeSystem fake;
  smallTree(fake);
  fake.failOpen(c.path, c.error);
  const Walked walk = walked();
  EXPECT_EQ(walk.ending, "whole");
  EXPECT_EQ(walk.paths, c.read);
}

const GoneCase kGoneCases[] = {
    {"File", "root/a.html", ENOENT, {"root/b/c.html", "root/d.html"}},
    {"Folder", "root/b", ENOENT, {"root/a.html", "root/d.html"}},
    {"LockedFile", "root/b/c.html", EACCES, {"root/a.html", "root/d.html"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, GoneBeforeOpen, testing::ValuesIn(kGoneCases),
                         caseName<GoneCase>);

// -- Descriptors or the kernel's memory running out at any open end the
// run with one message naming what was being opened, and nothing is opened
// after it; so does anything at the root, gone after it was examined.

struct OpenCase {
  const char* name;
  size_t open;  // counted from the root's, 1
  SystemError error;
  const char* message;
};

class FailingOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(FailingOpen, EndsTheRunNamingThePath) {
  const OpenCase& c = GetParam();
  FakeSystem fake;
  smallTree(fake);
  fake.failNthOpen(c.open, c.error);
  EXPECT_EQ(scannedOrMessage(), c.message);
  EXPECT_EQ(fake.opens(), c.open);
}

const OpenCase kOpenCases[] = {
    {"RootGone", 1, ENOENT, "cannot read root: No such file or directory"},
    {"NoDescriptorForAFile", 2, EMFILE,
     "cannot read root/a.html: Too many open files"},
    {"NoDescriptorForAFolder", 3, EMFILE,
     "cannot read root/b: Too many open files"},
    {"NoDescriptorInTheSystem", 4, ENFILE,
     "cannot read root/b/c.html: Too many open files in system"},
    {"NoKernelMemory", 5, ENOMEM,
     "cannot read root/d.html: Cannot allocate memory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailingOpen, testing::ValuesIn(kOpenCases),
                         caseName<OpenCase>);

// -- A listing that fails part way: below the root it keeps what it gave,
// unless descriptors ran out; the root listed in part fails the run.

struct ListingCase {
  const char* name;
  const char* path;
  size_t listed;  // entries given before the error
  SystemError error;
  const char* ending;
  Paths read;
};

class FailingListing : public testing::TestWithParam<ListingCase> {};

TEST_P(FailingListing, KeepsWhatWasListedBelowTheRoot) {
  const ListingCase& c = GetParam();
  FakeSystem fake;
  fake.file("root/a.html", "");
  fake.file("root/b/e.html", "");  // listed before c.html
  fake.file("root/b/c.html", "");
  fake.file("root/d.html", "");
  fake.failListing(c.path, c.listed, c.error);
  const Walked walk = walked();
  EXPECT_EQ(walk.ending, c.ending);
  EXPECT_EQ(walk.paths, c.read);
}

const ListingCase kListingCases[] = {
    {"BelowTheRoot",
     "root/b",
     1,
     EIO,
     "whole",
     {"root/a.html", "root/b/e.html", "root/d.html"}},
    {"OutOfDescriptors",
     "root/b",
     0,
     EMFILE,
     "cannot read root/b: Too many open files",
     {"root/a.html"}},
    {"TheRoot", "root", 2, EIO, "cannot read root: Input/output error", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailingListing,
                         testing::ValuesIn(kListingCases),
                         caseName<ListingCase>);

// -- Reads interrupted before they give anything, and reads shorter than
// asked, give the same catalogue as plain ones: a short read before the
// file's size is not its end.

struct ReadsCase {
  const char* name;
  size_t piece;
  int interrupts;
};

class ScriptedReads : public testing::TestWithParam<ReadsCase> {};

TEST_P(ScriptedReads, GiveTheSameCatalogue) {
  const ReadsCase& c = GetParam();
  std::string page;
  for (int i = 0; i < 40; ++i)
    page += marked("k" + std::to_string(i % 7), "text " + std::to_string(i));
  const auto tree = [&](FakeSystem& fake) {
    fake.file("root/a.html", page);
    fake.file("root/b/c.html", marked("k1", "last"));
    fake.file("page.html", page);
  };
  std::string plain;
  std::string plainRoot;
  {
    FakeSystem fake;
    tree(fake);
    plain = scannedOrMessage();
    plainRoot = scannedOrMessage("page.html");
  }
  ASSERT_NE(plain.find("\"k1\": \"last\""), std::string::npos) << plain;
  FakeSystem fake;
  tree(fake);
  for (const char* path : {"root/a.html", "root/b/c.html", "page.html"})
    fake.readsOf(path, c.piece, c.interrupts);
  EXPECT_EQ(scannedOrMessage(), plain);
  EXPECT_EQ(scannedOrMessage("page.html"), plainRoot);  // the root as a file
  EXPECT_EQ(fake.interruptions() > 0, c.interrupts > 0);
}

const ReadsCase kReadsCases[] = {
    {"OneByteEach", 1, 0},
    {"SevenBytesEach", 7, 0},
    {"Interrupted", SIZE_MAX, 1},
    {"InterruptedTwiceAndShort", 3, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedReads, testing::ValuesIn(kReadsCases),
                         caseName<ReadsCase>);

// A read that fails part way: below the root, what was read before it
// still counts and the run goes on; the root given as the file fails the
// run.
TEST(FailingRead, KeepsWhatWasReadBelowTheRoot) {
  const std::string first = marked("a", "A");
  std::string cut;
  {
    FakeSystem fake;
    fake.file("root/a.html", first);
    fake.file("root/b.html", marked("b", "B"));
    cut = scannedOrMessage();
  }
  FakeSystem fake;
  fake.file("root/a.html", first + marked("z", "lost"));
  fake.file("root/b.html", marked("b", "B"));
  fake.file("page.html", first);
  fake.failReadAfter("root/a.html", first.size(), EIO);
  fake.failReadAfter("page.html", 5, EIO);
  EXPECT_EQ(scannedOrMessage(), cut);
  EXPECT_EQ(scannedOrMessage("page.html"),
            "cannot read page.html: Input/output error");
}

// A file that grows after it was opened, once read to the size it had in
// whole pieces (64 KiB), is read on to its new end: the byte asked for to
// hear the end counts.
TEST(GrowingFile, IsReadToItsNewEnd) {
  // The element's text begins in the bytes that were there.
  const std::string opened = "<p data-vorantel=\"grown\">", more = "late</p>";
  for (const size_t size : {size_t{128} << 10, size_t{256} << 10}) {
    std::string first = marked("a", "A");
    first.resize(size - opened.size(), 'x');
    first += opened;
    std::string whole;
    {
      FakeSystem fake;
      fake.file("root/a.html", first + more);
      whole = scannedOrMessage();
    }
    ASSERT_NE(whole.find("\"grown\": \"late\""), std::string::npos) << whole;
    FakeSystem fake;
    fake.file("root/a.html", first);
    fake.growsAtEnd("root/a.html", more);
    EXPECT_EQ(scannedOrMessage(), whole) << size;
  }
}

// -- A path longer than the system takes: where that lies beyond its
// reach (WASI under Node), the run ends on it, for passing over it would
// lose what it holds; where it does not (Linux), it is passed over.

struct LongPathCase {
  const char* name;
  const char* tooLong;  // past 12 bytes
  bool beyondReach;
  const char* ending;
};

class LongPath : public testing::TestWithParam<LongPathCase> {};

TEST_P(LongPath, EndsTheRunOnlyWhenBeyondReach) {
  const LongPathCase& c = GetParam();
  FakeSystem fake;
  fake.file("root/a.html", "");
  fake.file(c.tooLong, "");
  fake.file("root/z.html", "");
  fake.pathLimit(12, c.beyondReach);
  const Walked walk = walked();
  EXPECT_EQ(walk.ending, c.ending);
  const Paths read = c.beyondReach ? Paths{"root/a.html"}
                                   : Paths{"root/a.html", "root/z.html"};
  EXPECT_EQ(walk.paths, read);
}

const LongPathCase kLongPathCases[] = {
    {"FileBeyondReach", "root/b/long.html", true,
     "cannot read root/b/long.html: File name too long"},
    {"FilePassedOver", "root/b/long.html", false, "whole"},
    {"FolderBeyondReach", "root/b/long-folder/x.html", true,
     "cannot read root/b/long-folder: File name too long"},
    {"FolderPassedOver", "root/b/long-folder/x.html", false, "whole"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LongPath, testing::ValuesIn(kLongPathCases),
                         caseName<LongPathCase>);

// -- With a budget of two folders, root/d is let go on the way down to
// root/d/a/b and opened again for root/d/z.html. Gone by then, the rest of
// it is passed over and the walk goes on; out of descriptors, the run ends
// on it.

struct ReopenCase {
  const char* name;
  SystemError error;  // at the second open of root/d
  const char* ending;
  Paths read;
};

class FolderOpenedAgain : public testing::TestWithParam<ReopenCase> {};

TEST_P(FolderOpenedAgain, GoneOrOutOfDescriptors) {
  const ReopenCase& c = GetParam();
  FakeSystem fake;
  for (const char* path :
       {"root/d/a/b/x.html", "root/d/a/y.html", "root/d/z.html", "root/w.html"})
    fake.file(path, "");
  fake.freeDescriptors(8);  // a budget of two folders
  if (c.error != 0) fake.failOpen("root/d", c.error, 2);
  const Walked walk = walked();
  EXPECT_EQ(walk.ending, c.ending);
  EXPECT_EQ(walk.paths, c.read);
}

const ReopenCase kReopenCases[] = {
    {"Found",
     0,
     "whole",
     {"root/d/a/b/x.html", "root/d/a/y.html", "root/d/z.html", "root/w.html"}},
    {"Gone",
     ENOENT,
     "whole",
     {"root/d/a/b/x.html", "root/d/a/y.html", "root/w.html"}},
    {"OutOfDescriptors",
     EMFILE,
     "cannot read root/d: Too many open files",
     {"root/d/a/b/x.html", "root/d/a/y.html"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FolderOpenedAgain,
                         testing::ValuesIn(kReopenCases), caseName<ReopenCase>);

#if ZUVEX_THREADS
// -- The parallel walk meets each fault at a path as the serial walk does:
// the same ending, and when whole, the same templates in the same order
// with the same content. (A file's open out of descriptors is left out:
// the parallel walk tries it again for a second before it fails.)

struct AgreeCase {
  const char* name;
  void (*fault)(FakeSystem&);
};

class BothWalks : public testing::TestWithParam<AgreeCase> {};

WalkAccount faultyWalk(const AgreeCase& c, unsigned readers) {
  FakeSystem fake;
  for (const char* path :
       {"root/a.html", "root/b/c.html", "root/b/e.html", "root/b/f/g.html",
        "root/d.html", "root/h/i.html", "root/h/j.html", "root/k.html"})
    fake.file(path, marked(path, "x") + marked("shared", path));
  c.fault(fake);
  return recordWalk([&](const TemplateSink& sink, ScanFailure& failure) {
    return readers == 1 ? walkSerially("root", sink, failure)
                        : walkTemplates("root", readers, sink, failure);
  });
}

TEST_P(BothWalks, MeetAFaultAlike) {
  const WalkAccount serial = faultyWalk(GetParam(), 1);
  for (unsigned readers : {2u, 4u}) {
    const WalkAccount parallel = faultyWalk(GetParam(), readers);
    EXPECT_FALSE(parallel.numberRepeated) << readers;
    EXPECT_EQ(parallel.ending(), serial.ending()) << readers;
    if (serial.whole) {
      EXPECT_EQ(parallel.files, serial.files) << readers;
    }
  }
}

const AgreeCase kAgreeCases[] = {
    {"FileGone", [](FakeSystem& f) { f.failOpen("root/b/e.html", ENOENT); }},
    {"FolderGone", [](FakeSystem& f) { f.failOpen("root/h", ENOENT); }},
    {"NoDescriptorForAFolder",
     [](FakeSystem& f) { f.failOpen("root/b/f", EMFILE); }},
    {"ListingCut", [](FakeSystem& f) { f.failListing("root/b", 1, EIO); }},
    {"ListingOutOfDescriptors",
     [](FakeSystem& f) { f.failListing("root/h", 1, EMFILE); }},
    {"ReadCut", [](FakeSystem& f) { f.failReadAfter("root/d.html", 9, EIO); }},
    {"ShortInterruptedReads",
     [](FakeSystem& f) { f.readsOf("root/b/c.html", 3, 1); }},
    {"PathBeyondReach", [](FakeSystem& f) { f.pathLimit(14, true); }},
    {"PathPassedOver", [](FakeSystem& f) { f.pathLimit(14, false); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, BothWalks, testing::ValuesIn(kAgreeCases),
                         caseName<AgreeCase>);
#endif

}  // namespace
}  // namespace zuvex
