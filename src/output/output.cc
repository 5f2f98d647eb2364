#include "output/output.h"

#include "output/json-text.h"
#include "output/serial-render.h"
#include "platform/platform.h"

// Without threads the output is rendered serially only.
#ifndef ZUVEX_THREADS
#define ZUVEX_THREADS 1
#endif
#if ZUVEX_THREADS
#include "output/range-output.h"
#endif

namespace zuvex {
namespace {

// Output goes out in pieces of this size.
constexpr size_t kOutputChunk = 256 << 10;

#if ZUVEX_THREADS
// The members of `catalogues` in all where they are written in ranges, else 0:
// many members, and no key or text long enough that it must go out in
// pieces.
size_t membersByRanges(const std::vector<Catalogue>& catalogues,
                       unsigned threads, size_t rangesFrom) {
  if (threads < 2 || catalogues.size() < 2) return 0;
  size_t members = 0;
  for (const Catalogue& catalogue : catalogues) {
    if (catalogue.longest() > kOutputChunk) return 0;
    members += catalogue.size();
  }
  return members >= rangesFrom ? members : 0;
}
#endif

// renderCatalogues, leaving in `taken` the blocks the output took.
bool render(std::vector<Catalogue>& catalogues, unsigned threads,
            const PutPieces& put, size_t rangesFrom,
            std::vector<Block>& taken) {
#if ZUVEX_THREADS
  if (const size_t members = membersByRanges(catalogues, threads, rangesFrom)) {
    // Only their members are read from here on: what held more, and their
    // indexes, go on as the output's memory.
    for (Catalogue& catalogue : catalogues) {
      catalogue.giveUpRoom(taken);
      catalogue.shrink();
    }
    return renderByRanges(catalogues, members, threads, taken, put);
  }
#else
  (void)threads;
  (void)rangesFrom;
  (void)taken;
#endif
  // Complete: what they hold for more would be held through the output.
  for (Catalogue& catalogue : catalogues) catalogue.shrink();
  if (catalogues.empty()) return renderSerially(Catalogue(), kOutputChunk, put);
  return renderSerially(mergeCatalogues(catalogues), kOutputChunk, put);
}

}  // namespace

std::string renderCatalogue(const Catalogue& catalogue) {
  // Braces, and each line's frame; more only if escapes grow it.
  size_t bytes = 4;
  for (const auto& [key, text] : catalogue)
    bytes += key.size() + text.size() + member_line::kFrame;
  std::string whole;
  whole.reserve(bytes);
  renderSerially(catalogue, kOutputChunk,
                 [&whole](std::span<const std::string_view> pieces) {
                   for (const std::string_view piece : pieces)
                     whole.append(piece);
                   return true;
                 });
  return whole;
}

bool renderCatalogues(std::vector<Catalogue>& catalogues, unsigned threads,
                      const PutPieces& put, size_t rangesFrom) {
  std::vector<Block> taken;
  return render(catalogues, threads, put, rangesFrom, taken);
}

bool writeCatalogues(std::vector<Catalogue>& catalogues, unsigned threads,
                     std::vector<Block>& taken, std::string& error) {
  return render(
      catalogues, threads,
      [&error](std::span<const std::string_view> pieces) {
        return platform::writeStandardOutput(pieces, error);
      },
      kRangesFrom, taken);
}

}  // namespace zuvex
