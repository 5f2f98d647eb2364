#include "output/ordered-writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "threads/crew.h"

namespace zuvex {
namespace {

constexpr size_t kWorkers = 4;

TextBuffer newText() { return TextBuffer(8); }

// A piece's text: its number, so that the order shows in what is put.
void renderNumber(size_t piece, TextBuffer& text) {
  text.clear();
  text.append(std::to_string(piece) + ";");
}

// What pieces 0 to count - 1 put in order give.
std::string numbersTo(size_t count) {
  std::string all;
  for (size_t piece = 0; piece < count; ++piece)
    all += std::to_string(piece) + ";";
  return all;
}

// Pieces in groups of as many as there are workers, each group's finishing
// last to first: each piece waits until those after it in its group are
// done. They must still go out in order.
TEST(OrderedWriter, HandsOnInOrderWhatFinishesOutOfOrder) {
  if (Crew::shared().reserve(kWorkers) < kWorkers)
    GTEST_SKIP() << "no threads to be had";
  constexpr size_t kPieces = 40;
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<bool> done(kPieces, false);
  std::vector<size_t> finishOrder;
  std::string out;
  OrderedWriter writer(kPieces, kWorkers);
  EXPECT_TRUE(writer.run(
      [&](size_t piece, size_t, TextBuffer& text) {
        renderNumber(piece, text);
        std::unique_lock lock(mutex);
        const size_t groupEnd = (piece / kWorkers + 1) * kWorkers;
        finished.wait(lock, [&] {
          for (size_t later = piece + 1; later < groupEnd; ++later)
            if (!done[later]) return false;
          return true;
        });
        done[piece] = true;
        finishOrder.push_back(piece);
        finished.notify_all();
      },
      newText,
      [&](std::span<TextBuffer> texts) {
        for (const TextBuffer& text : texts) out += text.view();
        return true;
      }));
  EXPECT_EQ(out, numbersTo(kPieces));
  ASSERT_EQ(finishOrder.size(), kPieces);
  EXPECT_EQ(finishOrder[0], kWorkers - 1);  // out of order indeed
}

// What is done while a put runs goes out in one put after it, not one put
// a piece: on a pipe, each write costs a wake-up of its reader.
TEST(OrderedWriter, WhatIsDoneDuringAPutGoesOutInTheNextOne) {
  if (Crew::shared().reserve(kWorkers) < kWorkers)
    GTEST_SKIP() << "no threads to be had";
  constexpr size_t kPieces = 2 * kWorkers;  // all may be rendered ahead
  std::mutex mutex;
  std::condition_variable allRendered;
  size_t rendered = 0;
  std::vector<size_t> putSizes;  // pieces in each put
  std::string out;
  OrderedWriter writer(kPieces, kWorkers);
  EXPECT_TRUE(writer.run(
      [&](size_t piece, size_t, TextBuffer& text) {
        renderNumber(piece, text);
        std::lock_guard lock(mutex);
        if (++rendered == kPieces) allRendered.notify_all();
      },
      newText,
      [&](std::span<TextBuffer> texts) {
        std::unique_lock lock(mutex);
        allRendered.wait(lock, [&] { return rendered == kPieces; });
        putSizes.push_back(texts.size());
        for (const TextBuffer& text : texts) out += text.view();
        return true;
      }));
  EXPECT_EQ(out, numbersTo(kPieces));
  // Two, unless a thread is held up between its rendering and saying so;
  // a put a piece would be eight.
  EXPECT_LT(putSizes.size(), kPieces);
}

// A failed put ends the run: nothing after it is put, and the workers
// rendering ahead stop within the few pieces they may be ahead.
TEST(OrderedWriter, AFailedPutStopsEveryWorker) {
  for (const size_t fails : {0u, 2u, 7u}) {
    std::mutex mutex;
    size_t rendered = 0, puts = 0, handedOn = 0;
    OrderedWriter writer(1000, kWorkers);
    EXPECT_FALSE(writer.run(
        [&](size_t, size_t, TextBuffer&) {
          std::lock_guard lock(mutex);
          ++rendered;
        },
        newText,
        [&](std::span<TextBuffer> texts) {
          handedOn += texts.size();
          return puts++ < fails;
        }));
    EXPECT_EQ(puts, fails + 1);
    EXPECT_LE(rendered, handedOn + 2 * kWorkers);
  }
}

TEST(OrderedWriter, ALackOfMemoryIsThrownToTheCaller) {
  OrderedWriter writer(100, kWorkers);
  EXPECT_THROW(writer.run(
                   [](size_t piece, size_t, TextBuffer&) {
                     if (piece == 5) throw std::bad_alloc();
                   },
                   newText, [](std::span<TextBuffer>) { return true; }),
               std::bad_alloc);
}

}  // namespace
}  // namespace zuvex
