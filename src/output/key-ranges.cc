#include "output/key-ranges.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "catalogue/key-sort.h"

namespace zuvex {
namespace {

// Members a range has at least, but where that leaves few ranges for each
// thread.
constexpr size_t kMembersPerRange = 1024;

size_t commonPrefix(std::string_view a, std::string_view b) {
  return static_cast<size_t>(
      std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

}  // namespace

// Small ranges: what a thread sorts stays in its cache (dense's 650,000
// members on eight threads: 64 a thread 6% faster than 16; its 380,000 on
// two: 128 a thread 7% faster than 64). But not so small that the threads
// meet more to take and hand in ranges than they render.
size_t rangeCount(size_t members, unsigned threads) {
  const size_t most = std::min<size_t>(size_t{128} * threads, 256);
  const size_t least = std::min<size_t>(size_t{4} * threads, most);
  return std::clamp<size_t>(members / kMembersPerRange, least, most);
}

// Thousands of samples, each a miss or two.
size_t sampleStep(size_t members, size_t ranges) {
  return std::max<size_t>(1, members / (32 * ranges));
}

std::vector<KeySample> sampleKeys(const Catalogue& catalogue, size_t step) {
  std::vector<KeySample> run;
  run.reserve(catalogue.size() / step + 1);
  for (size_t i = 0; i < catalogue.size(); i += step) {
    const std::string_view key = catalogue.member(i).first.substr(0, 32);
    KeySample& sample = run.emplace_back();
    std::memcpy(sample.bytes.data(), key.data(), key.size());
    sample.size = static_cast<uint8_t>(key.size());
  }
  std::sort(run.begin(), run.end());
  return run;
}

std::vector<std::string> chooseSplitters(
    const std::vector<std::vector<KeySample>>& runs, size_t ranges) {
  // Taken from the runs' heads in turn: a merged copy would be fresh
  // memory.
  size_t count = 0;
  for (const std::vector<KeySample>& run : runs) count += run.size();
  std::vector<std::string> splitters;
  std::vector<size_t> at(runs.size());
  for (size_t k = 0, r = 1; k < count && r < ranges; ++k) {
    size_t least = runs.size();
    for (size_t p = 0; p < runs.size(); ++p)
      if (at[p] < runs[p].size() &&
          (least == runs.size() || runs[p][at[p]] < runs[least][at[least]]))
        least = p;
    const std::string_view sample = runs[least][at[least]++].view();
    if (k < r * count / ranges) continue;
    if (splitters.empty() || splitters.back() < sample)
      splitters.emplace_back(sample);
    ++r;
  }
  return splitters;
}

KeyRanges::KeyRanges(std::vector<std::string> splitters)
    : splitters_(std::move(splitters)) {
  if (splitters_.empty()) return;
  shared_ = commonPrefix(splitters_.front(), splitters_.back());
  for (const std::string& bound : splitters_)
    chunks_.push_back(chunkAt(bound, shared_));
}

size_t KeyRanges::prefixOf(size_t range) const {
  if (range == 0 || range >= splitters_.size()) return 0;
  return commonPrefix(splitters_[range - 1], splitters_[range]);
}

// The splitters all begin with the same `shared_` bytes; past those, their
// next eight bytes, as integers, tell most keys apart without a string
// compare.
size_t KeyRanges::rangeOf(std::string_view key) const {
  if (splitters_.empty()) return 0;
  const size_t compared = std::min(key.size(), shared_);
  const int lower =
      compared == 0
          ? 0
          : std::memcmp(key.data(), splitters_.front().data(), compared);
  if (lower != 0) return lower < 0 ? 0 : splitters_.size();
  if (key.size() < shared_) return 0;  // a prefix of every splitter
  // Splitters whose chunk is at most the key's, counted without branches,
  // as keys in their order fall anywhere.
  const uint64_t chunk = chunkAt(key, shared_);
  const uint64_t* base = chunks_.data();
  for (size_t n = chunks_.size(); n > 1;) {
    const size_t half = n / 2;
    base = base[half] <= chunk ? base + half : base;
    n -= half;
  }
  size_t high =
      static_cast<size_t>(base - chunks_.data()) + (*base <= chunk ? 1 : 0);
  // Of those, the ones with the key's own chunk that are above it: told
  // apart by their whole bytes.
  while (high > 0 && chunks_[high - 1] == chunk && key < splitters_[high - 1])
    --high;
  return high;
}

}  // namespace zuvex
