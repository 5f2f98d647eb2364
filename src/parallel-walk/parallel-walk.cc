// The walk put together: the root read or listed, the tree split into
// parts, and the readers lent by the crew taking turns at walking the
// parts, listing ahead of them and reading the templates.
#include "parallel-walk/parallel-walk.h"

#include <algorithm>
#include <cstddef>
#include <latch>
#include <new>
#include <optional>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "parallel-walk/folder-holding.h"
#include "parallel-walk/folder-path.h"
#include "parallel-walk/listing-ahead.h"
#include "parallel-walk/listing.h"
#include "parallel-walk/part-walk.h"
#include "parallel-walk/part.h"
#include "parallel-walk/reader-hand-off.h"
#include "parallel-walk/template-fetch.h"
#include "parallel-walk/tree-split.h"
#include "parallel-walk/walk-failure.h"
#include "platform/platform.h"
#include "threads/crew.h"
#include "walk/template-names.h"

namespace zuvex {
namespace {

constexpr unsigned kMaxThreads = 16;

// Folders of the budget for each part walked at once: a part holds its
// way down, at least the folder it is in, and files in flight hold theirs.
constexpr size_t kBudgetPerPart = 16;

// The units of one run, wired together once the readers are known.
struct Walkers {
  Walkers(const std::string& root, std::vector<Part>& parts, unsigned readers,
          size_t maxBegun, bool withReaders, FolderBudget& budget,
          TemplateFetch& fetch, WalkFailure& failure)
      : handOff(readers, parts, maxBegun),
        ahead(budget, handOff, failure, withReaders),
        holding(root, budget, handOff, failure, withReaders),
        walk(holding, ahead, handOff, fetch, failure, withReaders) {}

  ReaderHandOff handOff;
  ListingAhead ahead;
  FolderHolding holding;
  PartWalk walk;
};

class TemplateWalk {
 public:
  TemplateWalk(const std::string& root, unsigned readers,
               const TemplateSink& sink)
      : root_(root),
        readers_(std::max(readers, 1u)),
        budget_(platform::freeDescriptors()),
        fetch_(root, sink, failure_) {}

  bool run(ScanFailure& failure) {
    Frame root;
    if (begin(root)) walkParts(std::move(root), startHelpers());
    if (!failure_.failed()) return true;
    failure = failure_.take();
    return false;
  }

 private:
  // Threads beside the calling one that read; with none, the walk reads
  // as it goes. Under a memory bound, fewer than planned fail the run:
  // they would take less where the bound is tighter, and a larger bound
  // could then fail a run that a smaller one completes.
  size_t startHelpers() {
    if (readers_ == 1) return 0;
    // Before the threads: each reader's batch then starts without waiting
    // on the others'. Not under a memory bound, where what is set up ahead
    // would change with the bound.
    if (!platform::memoryBounded()) platform::FileBatch::prepare(readers_);
    const size_t helpers = Crew::shared().reserve(readers_) - 1;
    if (helpers + 1 < readers_ && platform::memoryBounded())
      failure_.outOfMemory();
    return helpers;
  }

  // The tree below `root` split into parts and walked by the readers.
  void walkParts(Frame root, size_t helpers) {
    if (failure_.failed()) return;
    // Fewer parts at once than threads, so that one always reads while
    // the others wait for files to be read.
    const size_t maxBegun = std::clamp<size_t>(
        budget_.budget() / kBudgetPerPart, 1, std::max<size_t>(helpers, 1));
    std::vector<Part> parts =
        splitTree(std::move(root), maxBegun, budget_, failure_);
    Walkers walkers(root_, parts, readers_, maxBegun, helpers > 0, budget_,
                    fetch_, failure_);
    // Under a memory bound, every reader holds its batch at once: where a
    // thread ran out of tasks and took the next, one reader's memory went
    // to the next, so a run took less when the threads were slow to
    // start, and could complete under a bound that a run with every
    // thread up to speed fails.
    if (helpers > 0 && platform::memoryBounded())
      allStarted_.emplace(static_cast<std::ptrdiff_t>(readers_));
    if (helpers == 0)
      walkers.walk.walkOn(parts.front());  // everything on this thread
    else
      Crew::shared().run(
          readers_, [&](size_t i) { work(static_cast<unsigned>(i), walkers); });
  }

  // Reads the root when it is a template, or opens and lists it into
  // `root`. False when there is nothing more to walk.
  bool begin(Frame& root) {
    platform::SystemError error = 0;
    const platform::PathKind kind = platform::examinePath(root_, error);
    if (kind == platform::PathKind::Missing) {
      failure_.fail({ScanFailure::Kind::CannotRead, root_, error});
      return false;
    }
    if (kind != platform::PathKind::Directory) {
      if (isTemplatePath(root_)) {
        FileJob job{nullptr, rootPath(root_), {}, 0, false};
        fetch_.readHere(job, true);
      }
      return false;
    }
    root.path = rootPath(root_);
    platform::Folder folder;
    if (!platform::openRootFolder(root_, folder, error)) {
      failure_.fail({ScanFailure::Kind::CannotRead, root_, error});
      return false;
    }
    root.folder = budget_.adopt(std::move(folder));
    if (const platform::SystemError listed =
            listSorted(*root.folder, root.entries)) {
      // The root could not be read whole: its catalogue would be wrong.
      failure_.fail({ScanFailure::Kind::CannotRead, root_, listed});
      return false;
    }
    return true;
  }

  // A reader's turns at the hand-off until the walk is over.
  void work(unsigned reader, Walkers& walkers) {
    platform::FileBatch batch;
    try {
      batch.start();
    } catch (const std::bad_alloc&) {
      // Read plainly instead, it would take less where memory is shorter
      // (see platform::memoryBounded): the run fails as it would later.
      failure_.outOfMemory();
    }
    // Each of the crew's threads takes one task at most before it waits
    // here, and under a bound there are as many as readers.
    if (allStarted_) allStarted_->arrive_and_wait();
    ReaderHandOff::Taken taken;
    size_t done = 0;
    for (;;) {
      taken.fileCount = 0;
      taken.part = nullptr;
      const ReaderHandOff::Task task = walkers.handOff.next(done, taken);
      done = 0;
      taken.release.clear();  // retired folders, closed off the walk's way
      switch (task) {
        case ReaderHandOff::Task::Listing:
          walkers.ahead.list(taken.listing);
          taken.listing.reset();  // what the walk does not take goes now
          break;
        case ReaderHandOff::Task::Walk:
          takeWalk(*taken.part, walkers);
          break;
        case ReaderHandOff::Task::Files:
          done = fetch_.readBatch(taken.files.data(), taken.fileCount, reader,
                                  batch, walkers.handOff);
          break;
        case ReaderHandOff::Task::Release:
          break;
        case ReaderHandOff::Task::Stop:
          return;
      }
    }
  }

  // Walks `part` on a reader until enough files wait, and lets it go.
  void takeWalk(Part& part, Walkers& walkers) {
    bool over = true;
    try {
      over = walkers.walk.walkOn(part);
    } catch (const std::bad_alloc&) {
      failure_.outOfMemory();
    }
    walkers.handOff.leave(part, over);
  }

  const std::string& root_;
  const unsigned readers_;
  WalkFailure failure_;
  FolderBudget budget_;
  TemplateFetch fetch_;
  std::optional<std::latch> allStarted_;  // under a memory bound
};

}  // namespace

unsigned readerCount(unsigned threads) {
  if (threads == 0)
    threads = std::clamp(platform::processorCount(), 1u, kMaxThreads);
  const size_t free = platform::freeDescriptors();
  if (free == SIZE_MAX) return threads;
  const size_t fixed = kFixedDescriptors + walkFolderBudget(free);
  const size_t fits = free > fixed + kReaderDescriptors
                          ? (free - fixed) / kReaderDescriptors
                          : 1;
  return static_cast<unsigned>(std::clamp<size_t>(threads, 1, fits));
}

size_t walkDescriptors(unsigned readers, size_t free) {
  if (free == SIZE_MAX) return SIZE_MAX;
  return kFixedDescriptors + walkFolderBudget(free) +
         size_t{readers} * kReaderDescriptors;
}

bool walkTemplates(const std::string& root, unsigned readers,
                   const TemplateSink& sink, ScanFailure& failure) {
  return TemplateWalk(root, readers, sink).run(failure);
}

}  // namespace zuvex
