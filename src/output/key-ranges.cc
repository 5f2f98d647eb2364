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

namespace {

// The runs' heads in ascending order, taken from a tree of games between
// them: each head taken costs a game a level, where picking the least of
// every head cost a compare for each run (on `dense`'s 15 runs, 0.31 ms
// against 0.49, all on one thread while the others wait).
class HeadTournament {
 public:
  explicit HeadTournament(const std::vector<std::vector<KeySample>>& runs)
      : runs_(runs), at_(runs.size()) {
    while (leaves_ < runs.size()) leaves_ *= 2;
    losers_.assign(leaves_, 0);
    winner_ = play(1);
  }

  // Every head taken: even the winner's run has none.
  bool done() const {
    return winner_ >= runs_.size() || at_[winner_] >= runs_[winner_].size();
  }
  const KeySample& head() const { return runs_[winner_][at_[winner_]]; }

  // Moves past the head: the winner's run plays its way up again.
  void next() {
    ++at_[winner_];
    size_t winner = winner_;
    for (size_t node = (leaves_ + winner_) / 2; node > 0; node /= 2)
      if (beats(losers_[node], winner)) std::swap(losers_[node], winner);
    winner_ = winner;
  }

 private:
  // Whether run a's head comes before run b's; a run with none loses.
  bool beats(size_t a, size_t b) const {
    if (a >= runs_.size() || at_[a] >= runs_[a].size()) return false;
    if (b >= runs_.size() || at_[b] >= runs_[b].size()) return true;
    return runs_[a][at_[a]] < runs_[b][at_[b]];
  }
  // The winner below `node`, its losers kept on the way.
  size_t play(size_t node) {
    if (node >= leaves_) return node - leaves_;
    size_t a = play(2 * node), b = play(2 * node + 1);
    if (beats(b, a)) std::swap(a, b);
    losers_[node] = b;
    return a;
  }

  const std::vector<std::vector<KeySample>>& runs_;
  std::vector<size_t> at_;      // each run's head
  size_t leaves_ = 1;           // a power of two, one for each run at least
  std::vector<size_t> losers_;  // of the game at each node, from 1
  size_t winner_ = 0;
};

}  // namespace

std::vector<std::string> chooseSplitters(
    const std::vector<std::vector<KeySample>>& runs, size_t ranges) {
  // Taken from the runs' heads in turn: a merged copy would be fresh
  // memory.
  size_t count = 0;
  for (const std::vector<KeySample>& run : runs) count += run.size();
  std::vector<std::string> splitters;
  HeadTournament heads(runs);
  for (size_t k = 0, r = 1; !heads.done() && r < ranges; ++k, heads.next()) {
    if (k < r * count / ranges) continue;
    const std::string_view sample = heads.head().view();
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
