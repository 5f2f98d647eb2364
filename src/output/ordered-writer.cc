#include "output/ordered-writer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "threads/crew.h"

namespace zuvex {

OrderedWriter::OrderedWriter(size_t pieces, size_t workers)
    : pieces_(pieces),
      workers_(std::max<size_t>(workers, 1)),
      texts_(pieces),
      done_(pieces, false) {}

bool OrderedWriter::run(const Render& render, const NewText& newText,
                        const Put& put) {
  render_ = &render;
  newText_ = &newText;
  put_ = &put;
  Crew::shared().run(workers_, [this](size_t worker) {
    try {
      work(worker);
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
      std::lock_guard lock(mutex_);
      stopAll();
    }
  });
  if (outOfMemory_) throw std::bad_alloc();
  return ok_;
}

void OrderedWriter::work(size_t worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Ahead of the writing by a few pieces at most, so that what waits to
    // be written stays small.
    roomAhead_.wait(lock, [&] {
      return stop_ || next_ >= pieces_ || next_ < written_ + 2 * workers_;
    });
    if (stop_ || next_ >= pieces_) return;
    const size_t piece = next_++;
    // A text written already lends its memory.
    TextBuffer text;
    if (!spare_.empty()) {
      text = std::move(spare_.back());
      spare_.pop_back();
    } else {
      text = (*newText_)();
    }
    lock.unlock();
    (*render_)(piece, worker, text);
    lock.lock();
    texts_[piece] = std::move(text);
    done_[piece] = true;
    if (piece == written_ && !writing_) writeDone(lock);
  }
}

void OrderedWriter::writeDone(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (ok_ && written_ < pieces_ && done_[written_]) {
    // One put for all that is done: on a pipe, each write wakes the reader
    // and each piece handed on wakes a thread that waits for room, and
    // either costs more than writing a piece.
    const size_t from = written_;
    size_t end = from + 1;
    while (end < pieces_ && done_[end]) ++end;
    lock.unlock();
    // Only this thread reads those texts until they are handed on.
    ok_ = (*put_)(std::span(texts_).subspan(from, end - from));
    lock.lock();
    for (size_t piece = from; piece < end; ++piece)
      spare_.push_back(std::move(texts_[piece]));
    written_ = end;
    roomAhead_.notify_all();
  }
  writing_ = false;
  if (!ok_) stopAll();
}

void OrderedWriter::stopAll() {
  stop_ = true;
  roomAhead_.notify_all();
}

}  // namespace zuvex
