// Pieces of one text rendered on several threads and handed on in order.
// Whoever renders the next piece to hand on hands it on, with the ones after
// it that are done, while the others go on rendering: a thread set apart
// to write would leave the others waiting for it whenever it rendered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "output/text-buffer.h"

namespace zuvex {

class OrderedWriter {
 public:
  // Renders piece `piece` into `text` on worker `worker`'s thread.
  using Render =
      std::function<void(size_t piece, size_t worker, TextBuffer& text)>;
  // A text to render into, when none written is there to lend its memory;
  // called under the writer's lock, so one at a time.
  using NewText = std::function<TextBuffer()>;
  // Hands on rendered pieces, next to each other in order, at once; false
  // to stop.
  using Put = std::function<bool(std::span<TextBuffer> texts)>;

  // `pieces` pieces on `workers` threads at most.
  OrderedWriter(size_t pieces, size_t workers);

  // Renders and hands on every piece, in order, on the crew's threads and
  // this one. False when a put failed: nothing after it is put. A lack of
  // memory on any thread is thrown here.
  bool run(const Render& render, const NewText& newText, const Put& put);

 private:
  void work(size_t worker);
  // Hands on the pieces done so far, in order, each run of them in one put;
  // holds `lock` but while it puts. One thread at a time.
  void writeDone(std::unique_lock<std::mutex>& lock);
  // Ends the rendering, waking every thread that waits; under the mutex.
  void stopAll();

  const size_t pieces_;
  const size_t workers_;
  const Render* render_ = nullptr;
  const NewText* newText_ = nullptr;
  const Put* put_ = nullptr;
  bool ok_ = true;  // no put failed: the writing thread's

  std::mutex mutex_;  // guards what follows
  std::condition_variable roomAhead_;
  std::vector<TextBuffer> texts_;  // done, not yet handed on
  std::vector<TextBuffer> spare_;  // handed on, for their memory
  std::vector<bool> done_;
  size_t next_ = 0;       // the next piece to render
  size_t written_ = 0;    // pieces handed on
  bool writing_ = false;  // a thread is in writeDone
  bool stop_ = false;
  std::atomic<bool> outOfMemory_ = false;
};

}  // namespace zuvex
