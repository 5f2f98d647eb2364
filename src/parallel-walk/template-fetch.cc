#include "parallel-walk/template-fetch.h"

#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "walk/walk-policy.h"

namespace zuvex {
namespace {

// Times a reader tries again to open a file when descriptors run out
// (those held by other readers come back), a millisecond apart; then the
// run fails.
constexpr int kOpenAttempts = 1000;

// Gives back, of jobs [from, to), those whose batch read found more than a
// head, moved to the end first; the new end.
size_t giveBackLarge(FileJob* jobs, size_t* asked, size_t asks,
                     const platform::FileBatch::Result* results, size_t from,
                     size_t to, FileSharing& sharing) {
  using Kind = platform::FileBatch::Result::Kind;
  size_t end = to;
  for (size_t j = to; j-- > from;) {
    if (asked[j] >= asks || results[asked[j]].kind != Kind::Head) continue;
    --end;
    std::swap(jobs[j], jobs[end]);
    std::swap(asked[j], asked[end]);
  }
  if (end < to) {
    sharing.letGoLarge(to - end);
    sharing.giveBack(jobs + end, to - end);
  }
  return end;
}

}  // namespace

size_t TemplateFetch::readBatch(FileJob* jobs, size_t count, unsigned reader,
                                platform::FileBatch& batch,
                                FileSharing& sharing) {
  using Batch = platform::FileBatch;
  static_assert(kBatch <= Batch::kMaxFiles);
  Batch::Request requests[kBatch];
  Batch::Result results[kBatch];
  size_t asked[kBatch];  // each job's request, or kBatch for none
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    asked[i] = kBatch;
    if (batch.ready() && jobs[i].folder && jobs[i].listedRegular) {
      asked[i] = n;
      requests[n++] = {jobs[i].folder.get(), jobs[i].name.c_str()};
    }
  }
  if (n > 0 && !failure_.failed()) batch.read(requests, n, results);
  size_t held = 0;  // files past their heads
  for (size_t r = 0; r < n; ++r)
    held += results[r].kind == Batch::Result::Kind::Head ? 1 : 0;
  if (held > 1) sharing.holdLarge(held);
  for (size_t i = 0; i < count; ++i) {
    const Batch::Result head =
        asked[i] < n ? results[asked[i]] : Batch::Result{};
    if (head.kind == Batch::Result::Kind::Head && held > 1) {
      sharing.letGoLarge(1);
      // Before a large one: the others may go to a reader with none.
      if (i + 1 < count && !failure_.failed() && sharing.wanted())
        count = giveBackLarge(jobs, asked, n, results, i + 1, count, sharing);
    }
    if (!failure_.failed()) {
      try {
        readFile(jobs[i], false, reader, &batch, head, kOpenAttempts);
      } catch (const std::bad_alloc&) {
        failure_.outOfMemory();
      }
    }
    // Lets go of its folder before the count goes down.
    jobs[i] = FileJob{};
  }
  return count;
}

void TemplateFetch::readFile(FileJob& job, bool isRoot, unsigned reader,
                             platform::FileBatch* batch,
                             const platform::FileBatch::Result& head,
                             int attempts) {
  using Kind = platform::FileBatch::Result::Kind;
  ScanFailure failure;
  platform::File file;
  if (head.kind == Kind::Whole ||
      (batch != nullptr && batch->goOn(head, file))) {
    job.folder.reset();
    const TemplateFile read{head.kind == Kind::Whole ? nullptr : &file,
                            head.head,
                            *job.dir,
                            job.name,
                            job.order,
                            isRoot};
    if (!sink_(reader, read, failure)) failure_.fail(std::move(failure));
    return;
  }
  platform::SystemError error = 0;
  bool opened = false;
  for (int attempt = 0;; ++attempt) {
    opened = job.folder ? file.openIn(*job.folder, job.name, error)
                        : file.open(root_, error);
    if (opened || !platform::isOutOfDescriptors(error) || attempt >= attempts)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  job.folder.reset();  // the folder may close as soon as the file is open
  if (!opened) {
    // Not a regular file, or unreadable below the root: passed over (see
    // endsWalk).
    if (endsWalk(isRoot ? WalkStep::Root : WalkStep::File, error))
      failure_.fail(
          {ScanFailure::Kind::CannotRead, filePath(*job.dir, job.name), error});
    return;
  }
  // Kept only when the file still holds it, and reading goes on after.
  std::string_view start;
  if (head.kind == Kind::Head && file.size() >= head.head.size() &&
      file.seek(head.head.size(), error))
    start = head.head;
  if (!sink_(reader, {&file, start, *job.dir, job.name, job.order, isRoot},
             failure))
    failure_.fail(std::move(failure));
}

}  // namespace zuvex
