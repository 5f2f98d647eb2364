#include "output.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "crew.h"
#include "platform.h"

namespace zuvex {
namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when s[i]
// does not begin one (stray continuation, truncated, overlong, surrogate,
// beyond U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto inRange = [&](size_t k, unsigned char lo, unsigned char hi) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return inRange(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (b < 0xF0) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b < 0xF5) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) &&
                   inRange(i + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// True for the bytes written as they are: printable ASCII but the quote and
// the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// True when one of the eight bytes in `x` needs more than a copy: below
// 0x20, a quote, a backslash, or not ASCII. May not say which.
bool needsCare(uint64_t x) {
  const auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((x | ((x - kOnes * 0x20) & ~x)) & kHighs) != 0 ||
         hasZero(x ^ (kOnes * '"')) != 0 || hasZero(x ^ (kOnes * '\\')) != 0;
}

// End of the run of plain bytes that starts at `i`, or `until`.
size_t plainRunEnd(std::string_view s, size_t i, size_t until) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes at a time: plain is 0x20..0x7F (a signed compare after
  // flipping the top bit) and neither quote nor backslash.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i below = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= until) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i care = _mm_or_si128(
        _mm_cmplt_epi8(_mm_xor_si128(x, flip), below),
        _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    // Bytes from 0x80 are not ASCII: their top bit marks them too.
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(care) | _mm_movemask_epi8(x));
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  // Eight bytes at a time while none needs care, then byte by byte.
  while (i + 8 <= until) {
    uint64_t x;
    std::memcpy(&x, bytes + i, 8);
    if (needsCare(x)) break;
    i += 8;
  }
  while (i < until && kPlain[bytes[i]]) ++i;
  return i;
}

// True when the UTF-8 sequence of `len` bytes at s[i] is U+2028 or
// U+2029, which JSON allows raw but JavaScript does not.
bool isSeparator(std::string_view s, size_t i, size_t len) {
  return len == 3 && s[i] == '\xE2' && s[i + 1] == '\x80' &&
         (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
}

// The most bytes one escape takes: "\\u2028", or "\\u00" and two digits.
constexpr size_t kMostEscaped = 6;

// Writes at `out` the escape of what begins at s[i], which is not a plain
// byte, and moves `out` past it; returns how many bytes of `s` it stands
// for.
size_t escapeAt(std::string_view s, size_t i, char*& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    switch (b) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\f':
        put("\\f");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      default:
        put("\\u00");
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 0xF];
    }
    return 1;
  }
  const size_t len = utf8Length(s, i);
  if (len == 0) {
    put("\\ufffd");
    return 1;
  }
  if (isSeparator(s, i, len)) {
    put(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
    return 3;
  }
  put(s.substr(i, len));
  return len;
}

uint64_t load8(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

// True when every byte of `s` is written as it is. Reads only inside
// `s`: the last words overlap the ones before them.
bool isPlain(std::string_view s) {
  const char* at = s.data();
  const size_t n = s.size();
  if (n >= 16)
    return plainRunEnd(s, 0, n - 16) == n - 16 &&
           !needsCare(load8(at + n - 16)) && !needsCare(load8(at + n - 8));
  if (n >= 8) return !needsCare(load8(at)) && !needsCare(load8(at + n - 8));
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + n - 4, 4);
    return !needsCare(uint64_t{high} << 32 | low);
  }
  for (size_t i = 0; i < n; ++i)
    if (!kPlain[static_cast<unsigned char>(at[i])]) return false;
  return true;
}

// memcpy for the few bytes of most keys and texts, without a call: fixed
// sizes, the last overlapping the first.
void copyBytes(char* out, const char* from, size_t n) {
  if (n > 32) {
    std::memcpy(out, from, n);
  } else if (n >= 16) {
    char head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(out, head, 16);
    std::memcpy(out + n - 16, tail, 16);
  } else if (n >= 8) {
    const uint64_t head = load8(from), tail = load8(from + n - 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = from[i];
  }
}

// Writes `s` escaped at `out`, which has room for kMostEscaped bytes a
// byte of it; returns the end. Valid UTF-8 but the two separators goes out
// as it is, in one copy with the plain bytes around it.
char* putJsonPart(char* out, std::string_view s) {
  const size_t n = s.size();
  if (isPlain(s)) {
    copyBytes(out, s.data(), n);
    return out + n;
  }
  size_t from = 0;  // bytes from here to i go out as they are
  for (size_t i = 0;;) {
    i = plainRunEnd(s, i, n);
    if (i == n) break;
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      const size_t len = utf8Length(s, i);
      if (len > 0 && !isSeparator(s, i, len)) {
        i += len;
        continue;
      }
    }
    copyBytes(out, s.data() + from, i - from);
    out += i - from;
    i += escapeAt(s, i, out);
    from = i;
  }
  copyBytes(out, s.data() + from, n - from);
  return out + (n - from);
}

// Keeps the text short: whenever it passes a chunk, `flush` takes it.
class Sink {
 public:
  explicit Sink(size_t chunk) : chunk_(chunk) {}
  std::string text;
  template <class Flush>
  bool maybeFlush(Flush& flush) {
    if (text.size() < chunk_) return true;
    const bool ok = flush(text);
    text.clear();
    return ok;
  }

 private:
  size_t chunk_;
};

// The name a JSON reader decodes from `key` as written: each byte that does
// not begin a valid UTF-8 sequence becomes U+FFFD. False when that name is
// the key itself and holds no U+FFFD, so that no other key has it.
bool sharedName(std::string_view key, std::string& name) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  name.clear();
  bool shared = false;
  for (size_t i = 0; i < key.size();) {
    const size_t len = utf8Length(key, i);
    if (len == 0) {
      name += kReplacement;
      shared = true;
      ++i;
      continue;
    }
    if (key.substr(i, len) == kReplacement) shared = true;
    name.append(key, i, len);
    i += len;
  }
  return shared;
}

// Of keys that would be written as the same name, keeps in `order` only the
// one set last; the others are taken out. Only keys with a byte from 0x80
// on are looked at: no other can share a name.
void dropSharedNames(const Catalogue& catalogue, std::vector<uint32_t>& order) {
  const std::vector<uint32_t>& candidates = catalogue.nonAsciiKeys();
  if (candidates.size() < 2) return;
  std::vector<std::pair<std::string, uint32_t>> named;
  std::string name;
  for (const uint32_t index : candidates)
    if (sharedName(catalogue.member(index).first, name))
      named.emplace_back(name, index);
  if (named.size() < 2) return;
  std::sort(named.begin(), named.end());
  std::vector<bool> dropped;
  for (size_t from = 0, to; from < named.size(); from = to) {
    uint32_t kept = named[from].second;
    for (to = from + 1;
         to < named.size() && named[to].first == named[from].first; ++to) {
      uint32_t other = named[to].second;
      if (catalogue.lastSet(other) > catalogue.lastSet(kept))
        std::swap(kept, other);
      if (dropped.empty()) dropped.resize(catalogue.size());
      dropped[other] = true;
    }
  }
  if (!dropped.empty())
    std::erase_if(order, [&](uint32_t index) { return dropped[index]; });
}

// Renders the members, handing the text to `flush` in pieces of about
// `chunk` bytes; stops at the first flush that fails.
template <class Flush>
bool render(const Catalogue& catalogue, size_t chunk, Flush&& flush) {
  Sink sink(chunk);
  std::string& out = sink.text;
  if (catalogue.empty()) {
    out = "{}\n";
    return flush(out);
  }
  // A string's escaped bytes, a chunk at a time, so a huge text is never
  // held twice.
  const auto putString = [&](std::string_view s) {
    if (s.size() <= chunk) {
      appendJsonPart(out, s, 0, s.size());
      return true;
    }
    for (size_t i = 0; i < s.size();) {
      i = appendJsonPart(out, s, i,
                         s.size() - i > chunk ? i + chunk : s.size());
      if (!sink.maybeFlush(flush)) return false;
    }
    return true;
  };
  std::vector<uint32_t> order = catalogue.sortedIndices();
  dropSharedNames(catalogue, order);
  if (chunk == SIZE_MAX) {
    // Indent, four quotes, ": " and ",\n"; more only if escapes grow it.
    size_t bytes = 4;
    for (size_t i = 0; i < catalogue.size(); ++i) {
      const auto [key, text] = catalogue.member(i);
      bytes += key.size() + text.size() + 12;
    }
    out.reserve(bytes);
  } else {
    out.reserve(chunk + chunk / 4);
  }
  out += "{\n";
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 2 * kAhead < order.size())
      catalogue.prefetchEntry(order[k + 2 * kAhead]);
    if (k + kAhead < order.size()) catalogue.prefetchBytes(order[k + kAhead]);
    const auto [key, text] = catalogue.member(order[k]);
    out += "    \"";
    if (!putString(key)) return false;
    out += "\": \"";
    if (!putString(text)) return false;
    out += k + 1 < order.size() ? "\",\n" : "\"\n";
    if (!sink.maybeFlush(flush)) return false;
  }
  out += "}\n";
  return flush(out);
}

// Output goes out in pieces of this size.
constexpr size_t kOutputChunk = 256 << 10;

// Memory for the arrays of one output, handed out in order and given back
// all at once, in huge pages: where the heap's pages are faulted in one by
// one, on a virtual machine each fault can cost microseconds. Not for
// several threads at once.
class OutputArena {
 public:
  OutputArena() = default;
  OutputArena(const OutputArena&) = delete;
  OutputArena& operator=(const OutputArena&) = delete;
  ~OutputArena() {
    for (const auto& [block, size] : blocks_) platform::freeBlock(block, size);
  }

  // Room for `count` values of T, uninitialized.
  template <class T>
  T* take(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    // T may be a pointer: its size is meant.
    const size_t size = sizeof(T);  // NOLINT(bugprone-sizeof-expression)
    const size_t bytes = (std::max<size_t>(count, 1) * size + 63) & ~size_t{63};
    if (bytes > left_) {
      const size_t block = platform::wholeHugePages(bytes);
      blocks_.emplace_back(nullptr, 0);  // a throw here leaks nothing
      blocks_.back() = {platform::allocateBlock(block), block};
      free_ = blocks_.back().first;
      left_ = block;
    }
    T* const at = reinterpret_cast<T*>(free_);
    free_ += bytes;
    left_ -= bytes;
    return at;
  }

 private:
  std::vector<std::pair<char*, size_t>> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
};

// Text written through a pointer into room made first: a short key or
// text is then a few stores, not a string's append. Its room is lent;
// should escapes outgrow it, it moves to memory of its own.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(char* room, size_t size) : data_(room), size_(size) {}
  TextBuffer(TextBuffer&& other) noexcept { *this = std::move(other); }
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    own_ = std::move(other.own_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    used_ = std::exchange(other.used_, 0);
    return *this;
  }

  // Room for `bytes` more from the end; moves what is written when it
  // grows.
  char* room(size_t bytes) {
    if (size_ - used_ < bytes) {
      const size_t size = std::max(used_ + bytes, size_ + size_ / 2);
      std::unique_ptr<char[]> grown(new char[size]);
      if (used_ != 0) std::memcpy(grown.get(), data_, used_);
      own_ = std::move(grown);
      data_ = own_.get();
      size_ = size;
    }
    return data_ + used_;
  }
  // What was written up to `end`, in the room made last, is kept.
  void keepTo(const char* end) { used_ = static_cast<size_t>(end - data_); }
  std::string_view view() const { return {data_, used_}; }
  void clear() { used_ = 0; }

 private:
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
};

constexpr std::string_view kOpen = ",\n    \"", kBetween = "\": \"";
// A member line's bytes besides its key and text.
constexpr size_t kMemberLine = kOpen.size() + kBetween.size() + 1;

// One member line after another: a comma ends all but the last.
void appendMember(TextBuffer& out, std::string_view key,
                  std::string_view text) {
  char* at = out.room(kMemberLine + kMostEscaped * (key.size() + text.size()));
  std::memcpy(at, kOpen.data(), kOpen.size());
  at = putJsonPart(at + kOpen.size(), key);
  std::memcpy(at, kBetween.data(), kBetween.size());
  at = putJsonPart(at + kBetween.size(), text);
  *at++ = '"';
  out.keepTo(at);
}

// The merge of several catalogues, written by several threads: the keys
// are split into ranges of byte order, and each range is merged, sorted
// and rendered by one thread, while the ranges are put out in order. No
// merged catalogue is built: of the copies of a key, the one set last is
// written, as merging would have kept it.
class RangeOutput {
  // Members a range has at least, but where that leaves few ranges for
  // each thread.
  static constexpr size_t kMembersPerRange = 1024;

 public:
  RangeOutput(const std::vector<Catalogue>& parts, unsigned threads)
      : parts_(parts),
        threads_(std::max(threads, 1u)),
        ranges_(rangeCount(parts, threads_)),
        starts_(parts.size()),
        rangeBytes_(parts.size()) {}

  using Put = std::function<bool(std::string_view)>;

  // Small ranges: what a thread sorts stays in its cache (dense's 650,000
  // members on eight threads: 64 a thread 6% faster than 16; its 380,000
  // on two: 128 a thread 7% faster than 64). But not so small that the
  // threads meet more to take and hand in ranges than they render. A byte
  // tells a member's range.
  static size_t rangeCount(const std::vector<Catalogue>& parts,
                           unsigned threads) {
    size_t members = 0;
    for (const Catalogue& part : parts) members += part.size();
    const size_t most = std::min<size_t>(size_t{128} * threads, 256);
    const size_t least = std::min<size_t>(size_t{4} * threads, most);
    return std::clamp<size_t>(members / kMembersPerRange, least, most);
  }

  // Renders every range and hands the text to `put` in order, in pieces.
  // False when a `put` fails.
  bool run(const Put& put) {
    put_ = &put;
    chooseSplitters();
    for (size_t range = 0; range < ranges_; ++range)
      depths_.push_back(rangePrefix(range));
    // Each part into its ranges, a thread a part.
    takeLists();
    inParallel(parts_.size(), [&](size_t part) { bucket(part); });
    sizeRanges();
    dropSharedNames();
    texts_.clear();
    texts_.resize(ranges_);
    done_.assign(ranges_, false);
    inParallel(threads_, [&](size_t worker) { work(worker); });
    if (outOfMemory_) throw std::bad_alloc();
    if (!ok_) return false;
    return put(first_ ? std::string_view("{}\n") : std::string_view("\n}\n"));
  }

 private:
  // Runs `task(0)` ... `task(count - 1)` on the crew's threads and this
  // one; with fewer threads, some after others. A lack of memory on
  // another thread is thrown here.
  template <class Task>
  void inParallel(size_t count, Task task) {
    Crew::shared().run(count, [this, &task](size_t i) {
      try {
        task(i);
      } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        std::lock_guard lock(mutex_);
        stopAll();
      }
    });
    if (outOfMemory_) throw std::bad_alloc();
  }

  // Renders ranges as they come. Whoever renders the next range to write
  // writes it, and the ones after it that are done, while the others go
  // on rendering: a thread set apart to write would leave the others
  // waiting for it whenever it rendered.
  void work(size_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Ahead of the writing by a few ranges at most, so that what waits
      // to be written stays small.
      roomAhead_.wait(lock, [&] {
        return stop_ || next_ >= ranges_ ||
               next_ < written_ + size_t{2} * threads_;
      });
      if (stop_ || next_ >= ranges_) return;
      const size_t range = next_++;
      // A text written already lends its memory.
      TextBuffer text;
      if (!spare_.empty()) {
        text = std::move(spare_.back());
        spare_.pop_back();
      } else {
        text = TextBuffer(arena_.take<char>(textRoom_), textRoom_);
      }
      lock.unlock();
      render(range, scratch_[worker], text);
      lock.lock();
      texts_[range] = std::move(text);
      done_[range] = true;
      if (range == written_ && !writing_) writeDone(lock);
    }
  }

  // Writes the ranges done so far, in order, the first member line without
  // its comma; holds `lock` but while it writes. One thread at a time.
  void writeDone(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (ok_ && written_ < ranges_ && done_[written_]) {
      TextBuffer text = std::move(texts_[written_]);
      ++written_;
      roomAhead_.notify_one();  // room for one more range
      lock.unlock();
      if (!text.view().empty()) {
        std::string_view piece = text.view();
        if (first_) {
          ok_ = (*put_)("{");
          piece.remove_prefix(1);
          first_ = false;
        }
        ok_ = ok_ && (*put_)(piece);
      }
      lock.lock();
      spare_.push_back(std::move(text));
    }
    writing_ = false;
    if (!ok_) stopAll();
  }

  // Ends the rendering, waking every thread that waits; under the mutex.
  void stopAll() {
    stop_ = true;
    roomAhead_.notify_all();
  }

  // At most 32 bytes of a key, copied: any bytes bound a range, and a
  // copy is compared without a miss on another thread's memory.
  struct Sample {
    std::array<char, 32> bytes;
    uint8_t size;
    std::string_view view() const { return {bytes.data(), size}; }
    bool operator<(const Sample& other) const { return view() < other.view(); }
  };

  // Bounds between ranges, from keys sampled evenly. Thousands of samples,
  // each a miss or two: each part's are taken and sorted on a thread of
  // its own.
  void chooseSplitters() {
    size_t total = 0;
    for (const Catalogue& part : parts_) total += part.size();
    const size_t step = std::max<size_t>(1, total / (32 * ranges_));
    std::vector<std::vector<Sample>> runs(parts_.size());
    inParallel(parts_.size(), [&](size_t p) {
      const Catalogue& part = parts_[p];
      std::vector<Sample>& run = runs[p];
      run.reserve(part.size() / step + 1);
      for (size_t i = 0; i < part.size(); i += step) {
        const std::string_view key = part.member(i).first.substr(0, 32);
        Sample& sample = run.emplace_back();
        std::memcpy(sample.bytes.data(), key.data(), key.size());
        sample.size = static_cast<uint8_t>(key.size());
      }
      std::sort(run.begin(), run.end());
    });
    // Every (count / ranges_)-th sample in the order of all of them, taken
    // from the runs' heads in turn: a merged copy would be fresh memory.
    size_t count = 0;
    for (const std::vector<Sample>& run : runs) count += run.size();
    std::vector<size_t> at(runs.size());
    for (size_t k = 0, r = 1; k < count && r < ranges_; ++k) {
      size_t least = runs.size();
      for (size_t p = 0; p < runs.size(); ++p)
        if (at[p] < runs[p].size() &&
            (least == runs.size() || runs[p][at[p]] < runs[least][at[least]]))
          least = p;
      const std::string_view sample = runs[least][at[least]++].view();
      if (k < r * count / ranges_) continue;
      if (splitters_.empty() || splitters_.back() < sample)
        splitters_.emplace_back(sample);
      ++r;
    }
    if (splitters_.empty()) return;
    shared_ = commonPrefix(splitters_.front(), splitters_.back());
    for (const std::string& bound : splitters_)
      splitterChunks_.push_back(chunkAt(bound, shared_));
  }

  static size_t commonPrefix(std::string_view a, std::string_view b) {
    return static_cast<size_t>(
        std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
        a.begin());
  }

  // Bytes every key of `range` begins with: those its bounds share, as any
  // key between two strings begins with what they share.
  size_t rangePrefix(size_t range) const {
    if (range == 0 || range >= splitters_.size()) return 0;
    return commonPrefix(splitters_[range - 1], splitters_[range]);
  }

  // The first splitter above `key`. The splitters all begin with the
  // same `shared_` bytes; past those, their next eight bytes, as integers,
  // tell most keys apart without a string compare.
  size_t rangeOf(std::string_view key) const {
    if (splitters_.empty()) return 0;
    const size_t compared = std::min(key.size(), shared_);
    const int lower =
        compared == 0
            ? 0
            : std::memcmp(key.data(), splitters_.front().data(), compared);
    if (lower != 0) return lower < 0 ? 0 : splitters_.size();
    if (key.size() < shared_) return 0;  // a prefix of every splitter
    // Splitters whose chunk is at most the key's, counted without
    // branches, as keys in their order fall anywhere.
    const uint64_t chunk = chunkAt(key, shared_);
    const uint64_t* base = splitterChunks_.data();
    for (size_t n = splitterChunks_.size(); n > 1;) {
      const size_t half = n / 2;
      base = base[half] <= chunk ? base + half : base;
      n -= half;
    }
    size_t high = static_cast<size_t>(base - splitterChunks_.data()) +
                  (*base <= chunk ? 1 : 0);
    // Of those, the ones with the key's own chunk that are above it: told
    // apart by their whole bytes.
    while (high > 0 && splitterChunks_[high - 1] == chunk &&
           key < splitters_[high - 1])
      --high;
    return high;
  }

  // The members of `part` into its list of records, range after range, a
  // range's in their order, and what each range's text takes. The first
  // pass keeps each one's range, so that the list is filled in place.
  void bucket(size_t part) {
    const Catalogue& c = parts_[part];
    uint8_t* const rangeOfMember = rangeOfMember_[part];
    std::vector<size_t>& starts = starts_[part];
    std::vector<size_t>& bytes = rangeBytes_[part];
    size_t longest = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      if (i + 8 < c.size()) c.prefetchEntry(i + 8);
      const auto [key, text] = c.member(i);
      const size_t range = rangeOf(key);
      rangeOfMember[i] = static_cast<uint8_t>(range);
      ++starts[range + 1];
      bytes[range] += key.size() + text.size() + kMemberLine;
      longest = std::max(longest, key.size() + text.size());
    }
    longest_[part] = longest;
    for (size_t r = 0; r < ranges_; ++r) starts[r + 1] += starts[r];
    std::vector<size_t> at(starts.begin(), starts.end() - 1);
    const Catalogue::Record** const records = records_[part];
    for (size_t i = 0; i < c.size(); ++i)
      records[at[rangeOfMember[i]]++] = c.record(i);
  }

  // Takes what the parts' lists take, before they are filled.
  void takeLists() {
    for (size_t p = 0; p < parts_.size(); ++p) {
      const size_t members = parts_[p].size();
      rangeOfMember_.push_back(arena_.take<uint8_t>(members));
      records_.push_back(arena_.take<const Catalogue::Record*>(members));
      starts_[p].assign(ranges_ + 1, 0);
      rangeBytes_[p].assign(ranges_, 0);
    }
    longest_.assign(parts_.size(), 0);
  }

  // Sizes what each range is rendered with from the largest range, taken
  // at once: grown as they fill, they would take fresh memory several
  // times. A range's text has room for the most any range takes, its
  // longest member escaped at its longest; more only where escapes grow it.
  void sizeRanges() {
    size_t members = 0, bytes = 0, longest = 0;
    for (size_t r = 0; r < ranges_; ++r) {
      size_t rangeMembers = 0, rangeBytes = 0;
      for (size_t p = 0; p < parts_.size(); ++p) {
        rangeMembers += starts_[p][r + 1] - starts_[p][r];
        rangeBytes += rangeBytes_[p][r];
      }
      members = std::max(members, rangeMembers);
      bytes = std::max(bytes, rangeBytes);
    }
    for (const size_t part : longest_) longest = std::max(longest, part);
    textRoom_ = bytes + kMemberLine + kMostEscaped * longest;
    scratch_.resize(threads_);
    for (Scratch& scratch : scratch_) {
      scratch.records.reserve(members);
      scratch.keys.reserve(members);
      scratch.texts.reserve(members);
      scratch.sorter.reserve(members);
    }
  }

  // Of keys that would be written as the same name, marks all but the one
  // set last, over every part; only keys with a byte from 0x80 on can.
  void dropSharedNames() {
    std::vector<std::pair<std::string, const Catalogue::Record*>> named;
    std::string name;
    for (const Catalogue& part : parts_)
      for (const uint32_t index : part.nonAsciiKeys())
        if (sharedName(part.member(index).first, name))
          named.emplace_back(name, part.record(index));
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t from = 0, to; from < named.size(); from = to) {
      const Catalogue::Record* kept = named[from].second;
      for (to = from + 1;
           to < named.size() && named[to].first == named[from].first; ++to) {
        const Catalogue::Record* other = named[to].second;
        if (Catalogue::lastSetOf(other) > Catalogue::lastSetOf(kept))
          std::swap(kept, other);
        dropped_.push_back(other);
      }
    }
    std::sort(dropped_.begin(), dropped_.end());
  }

  bool isDropped(const Catalogue::Record* record) const {
    return !dropped_.empty() &&
           std::binary_search(dropped_.begin(), dropped_.end(), record);
  }

  // What a thread keeps from range to range, so that each range does not
  // take fresh memory (and the kernel's zeroing of it) again.
  struct Scratch {
    std::vector<const Catalogue::Record*> records;
    std::vector<std::string_view> keys, texts;
    KeySorter sorter;
  };

  // The member lines of one range into `out`, each after a comma.
  void render(size_t range, Scratch& scratch, TextBuffer& out) {
    gather(range, scratch);
    const std::vector<std::string_view>& keys = scratch.keys;
    const std::vector<std::string_view>& texts = scratch.texts;
    const std::vector<const Catalogue::Record*>& records = scratch.records;
    const std::vector<KeySorter::Item>& items = scratch.sorter.items();
    const std::vector<uint32_t>& order = scratch.sorter.sortItems(
        depths_[range], [&keys](uint32_t i) { return keys[i]; });
    out.clear();
    // Members in key order are random places in memory: fetch ahead.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < order.size();) {
      // Copies of one key, from several parts: the one set last counts.
      // Keys that differ in their last chunks compared differ.
      size_t best = order[k], end = k + 1;
      for (; end < order.size() && items[end].chunk == items[k].chunk &&
             items[end].rest == items[k].rest && keys[order[end]] == keys[best];
           ++end)
        if (Catalogue::lastSetOf(records[order[end]]) >
            Catalogue::lastSetOf(records[best]))
          best = order[end];
      for (; k < end; ++k)
        if (k + kAhead < order.size()) {
          prefetch(keys[order[k + kAhead]].data());
          prefetch(texts[order[k + kAhead]].data());
        }
      if (!isDropped(records[best])) appendMember(out, keys[best], texts[best]);
    }
  }

  // The members of a range into `scratch`, part after part: their records,
  // keys and texts, and the sort's items. Reading a record waits on memory,
  // but in this short loop the waits overlap; in key order later, each
  // would hold up the writing.
  void gather(size_t range, Scratch& scratch) {
    scratch.records.clear();
    scratch.keys.clear();
    scratch.texts.clear();
    std::vector<KeySorter::Item>& items = scratch.sorter.items();
    items.clear();
    constexpr size_t kAhead = 16;
    for (size_t p = 0; p < parts_.size(); ++p) {
      const size_t begin = starts_[p][range], end = starts_[p][range + 1];
      const Catalogue::Record* const* const list = records_[p];
      for (size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) Catalogue::prefetchRecord(list[i + kAhead]);
        const auto [key, text] = Catalogue::memberOf(list[i]);
        items.push_back(KeySorter::itemOf(key, depths_[range],
                                          static_cast<uint32_t>(items.size())));
        scratch.records.push_back(list[i]);
        scratch.keys.push_back(key);
        scratch.texts.push_back(text);
      }
    }
  }

  const std::vector<Catalogue>& parts_;
  const unsigned threads_;
  const size_t ranges_;
  std::vector<std::string> splitters_;
  size_t shared_ = 0;                     // bytes every splitter begins with
  std::vector<uint64_t> splitterChunks_;  // their eight bytes after those
  std::vector<size_t> depths_;            // per range: bytes its keys all share
  OutputArena arena_;                     // under mutex_ once the threads run
  // Per part: its members' records by range, where each range's begin and
  // end, and what the ranges' text and its longest member take.
  std::vector<uint8_t*> rangeOfMember_;
  std::vector<const Catalogue::Record**> records_;
  std::vector<std::vector<size_t>> starts_;
  std::vector<std::vector<size_t>> rangeBytes_;
  std::vector<size_t> longest_;
  size_t textRoom_ = 0;
  std::vector<const Catalogue::Record*> dropped_;  // sorted

  const Put* put_ = nullptr;
  std::vector<Scratch> scratch_;  // a thread's each
  bool ok_ = true;                // no put failed: the writer's
  bool first_ = true;             // nothing written yet: the writer's

  std::mutex mutex_;  // guards what follows
  std::condition_variable roomAhead_;
  std::vector<TextBuffer> texts_;
  std::vector<TextBuffer> spare_;  // written, for their memory
  std::vector<bool> done_;
  size_t next_ = 0;       // the next range to render
  size_t written_ = 0;    // ranges written
  bool writing_ = false;  // a thread is in writeDone
  bool stop_ = false;
  std::atomic<bool> outOfMemory_ = false;
};

// Whether `parts` are written by RangeOutput: many members, and no key or
// text long enough that it must go out in pieces.
bool byRanges(const std::vector<Catalogue>& parts, unsigned threads,
              size_t rangesFrom) {
  size_t members = 0;
  for (const Catalogue& part : parts) {
    if (part.longest() > kOutputChunk) return false;
    members += part.size();
  }
  return threads > 1 && parts.size() > 1 && members >= rangesFrom;
}

}  // namespace

size_t appendJsonPart(std::string& out, std::string_view s, size_t i,
                      size_t until) {
  while (i < until) {
    const size_t run = plainRunEnd(s, i, until);
    out.append(s.data() + i, run - i);
    i = run;
    if (i == until) break;
    char escaped[kMostEscaped];
    char* end = escaped;
    i += escapeAt(s, i, end);
    out.append(escaped, end);
  }
  return i;
}

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  appendJsonPart(out, s, 0, s.size());
  out.push_back('"');
}

std::string renderCatalogue(const Catalogue& catalogue) {
  std::string whole;
  render(catalogue, SIZE_MAX, [&whole](std::string& piece) {
    whole.swap(piece);
    return true;
  });
  return whole;
}

}  // namespace zuvex

namespace zuvex {

bool renderCatalogues(std::vector<Catalogue>& parts, unsigned threads,
                      const std::function<bool(std::string_view)>& put,
                      size_t rangesFrom) {
  if (byRanges(parts, threads, rangesFrom))
    return RangeOutput(parts, threads).run(put);
  const auto flush = [&put](const std::string& piece) { return put(piece); };
  if (parts.empty()) return render(Catalogue(), kOutputChunk, flush);
  return render(mergeParts(parts), kOutputChunk, flush);
}

bool writeCatalogues(std::vector<Catalogue>& parts, unsigned threads,
                     std::string& error) {
  return renderCatalogues(parts, threads, [&error](std::string_view piece) {
    return platform::writeStandardOutput(piece, error);
  });
}

}  // namespace zuvex
