/*
 * Renders the merge of several catalogues in stages, each needing the one before. Sampled keys
 * give the bounds, each catalogue's members are listed by range, and the sizes of those lists fix
 * how much memory each thread gets. Then an ordered writer renders the ranges on several threads
 * and puts them out in order. The arrays come from one arena, used by one thread at a time.
 */
#include "output/range-output.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "output/decoded-name-clashes.h"
#include "output/json-text.h"
#include "output/key-ranges.h"
#include "output/ordered-writer.h"
#include "output/output-arena.h"
#include "output/range-render.h"
#include "threads/crew.h"

namespace zuvex {
namespace {

// Runs `task(0)` ... `task(count - 1)` on the crew's threads and this one;
// with fewer threads, some after others. A lack of memory on another
// thread is thrown here.
template <class Task>
void inParallel(size_t count, Task task) {
  std::atomic<bool> outOfMemory = false;
  Crew::shared().run(count, [&task, &outOfMemory](size_t i) {
    try {
      task(i);
    } catch (const std::bad_alloc&) {
      // Caught inside the task, so the failure is only noted here and thrown again once the crew's
      // run has returned.
      outOfMemory = true;
    }
  });
  if (outOfMemory) throw std::bad_alloc();
}

class RangeOutput {
 public:
  RangeOutput(const std::vector<Catalogue>& catalogues, size_t members,
              unsigned threads, std::vector<Block> room)
      : catalogues_(catalogues),
        members_(members),
        threads_(std::max(threads, 1u)),
        ranges_(rangeCount(members, threads_)),
        arena_(std::move(room)) {}

  bool run(const PutPieces& put) {
    // Few distinct samples can give fewer bounds than ranges: with 4 ranges and the splitters b
    // and d, keys fall in ranges 0 to 2, and range 3 stays empty with depth 0.
    const KeyRanges bounds(splitters());
    std::vector<size_t> depths;
    for (size_t range = 0; range < ranges_; ++range)
      depths.push_back(bounds.prefixOf(range));
    // Each catalogue into its ranges, a thread a catalogue.
    std::vector<CatalogueRanges> lists(catalogues_.size());
    std::vector<uint8_t*> rangeOfMember;
    // Taken before the threads start, as the arena is not for several at once; each task then
    // fills only its own catalogue's arrays.
    for (size_t p = 0; p < catalogues_.size(); ++p) {
      rangeOfMember.push_back(arena_.take<uint8_t>(catalogues_[p].size()));
      lists[p].records =
          arena_.take<const Catalogue::Record*>(catalogues_[p].size());
    }
    inParallel(catalogues_.size(), [&](size_t p) {
      listByRange(catalogues_[p], bounds, ranges_, rangeOfMember[p], lists[p]);
    });
    const RangeSizes sizes = sizeRanges(lists, ranges_);
    // One for each worker: the writer gets the same thread count, so a worker's number indexes its
    // own.
    std::vector<RangeScratch> scratch(threads_);
    for (RangeScratch& one : scratch) one.reserve(sizes.members, arena_);
    const DecodedNameClashes names(catalogues_);

    JsonObject object(put);
    OrderedWriter writer(ranges_, threads_);
    const bool ok = writer.run(
        [&](size_t range, size_t worker, TextBuffer& text) {
          renderRange(lists, range, depths[range], names, scratch[worker],
                      text);
        },
        [&] {
          return TextBuffer(arena_.take<char>(sizes.textRoom), sizes.textRoom);
        },
        [&object](std::span<TextBuffer> texts) { return object.put(texts); });
    TextBuffer none;
    return ok && object.end(none);
  }

  std::vector<Block> release() && { return std::move(arena_).release(); }

 private:
  // Bounds between ranges, from keys sampled evenly: each catalogue's are taken
  // and sorted on a thread of its own.
  std::vector<std::string> splitters() {
    // For 100,000 members on 8 threads, 97 ranges give a step of 100,000 / (32 * 97) = 32.
    const size_t step = sampleStep(members_, ranges_);
    std::vector<std::vector<KeySample>> runs(catalogues_.size());
    inParallel(catalogues_.size(),
               [&](size_t p) { runs[p] = sampleKeys(catalogues_[p], step); });
    return chooseSplitters(runs, ranges_);
  }

  const std::vector<Catalogue>& catalogues_;
  const size_t members_;
  const unsigned threads_;
  // Computed from threads_, so it must stay declared after it.
  const size_t ranges_;
  OutputArena arena_;  // under the writer's lock once it runs
};

}  // namespace

bool renderByRanges(const std::vector<Catalogue>& catalogues, size_t members,
                    unsigned threads, std::vector<Block>& room,
                    const PutPieces& put) {
  RangeOutput output(catalogues, members, threads, std::move(room));
  const bool ok = output.run(put);
  // Only after the run, as the lists and texts lie in these blocks.
  room = std::move(output).release();
  return ok;
}

}  // namespace zuvex
