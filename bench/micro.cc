// Throughput of the hot functions, in bytes of input per second.
#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <string>

#include "catalogue/catalogue.h"
#include "keys/content-stream.h"
#include "keys/scrub-text.h"
#include "output/output.h"

namespace {

// Builds synthetic inputs in memory and times parsing, text scrubbing, catalogue filling, sorting
// and rendering on them through Google Benchmark. Inputs come from fixed seeds or plain counters,
// so two runs of a build measure the same work. Setup stays outside the timed loops, and results
// or sizes go to DoNotOptimize or a byte count so that the work is not dropped as unused. Sorting
// and setting keys report items per second; the others report bytes.
constexpr size_t kSize = 8 << 20;

std::string markup(size_t markerEvery) {
  std::mt19937 rnd(7);
  static const char* kWords[] = {"bread",     "fresh",   "morning", "valley",
                                 "caf\u00e9", "journal", "oven",    "rye"};
  std::string s;
  size_t nextMarker = markerEvery;
  while (s.size() < kSize) {
    s += "<div class=\"c\">\n  <p id=\"i";
    s += std::to_string(rnd() % 100000);
    s += "\">";
    for (int w = 0; w < 8; ++w) {
      s += kWords[rnd() % 8];
      s += ' ';
    }
    s += "</p>\n</div>\n";
    // Checked once per block of 73 to 109 bytes, so the spacing is a minimum: with 300, three to
    // five blocks pass between markers; with 1536, 15 to 22.
    if (s.size() >= nextMarker) {
      s += "<span data-vorantel=\"key.";
      s += std::to_string(rnd() % 5000);
      s += "\">\n      Fresh bread every morning\n    </span>\n";
      // Counted from the end of the span just added, so a marker's own length does not shorten the
      // next gap.
      nextMarker = s.size() + markerEvery;
    }
  }
  return s;
}

// Appends whole units, so the result may pass kSize by less than one unit: 18 bytes repeated
// 466,034 times give 8,388,612. `unit` must not be empty, or the loop would not end.
std::string repeated(std::string_view unit) {
  std::string s;
  while (s.size() < kSize) s += unit;
  return s;
}

void run(benchmark::State& state, const std::string& content) {
  for (auto _ : state) benchmark::DoNotOptimize(zuvex::parseContent(content));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(content.size()));
}

void parseSparse(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the 8 MiB are then built once.
  static const std::string content = markup(1536);
  run(state, content);
}
void parseDense(benchmark::State& state) {
  static const std::string content = markup(300);
  run(state, content);
}
void parseNeverClosed(benchmark::State& state) {
  // Holds no angle bracket at all, so no tag around these attributes ever opens or ends.
  static const std::string content = repeated("data-vorantel=\"a\" ");
  run(state, content);
}
void parseBareMarkers(benchmark::State& state) {
  static const std::string content = repeated("data-vorantel=");
  run(state, content);
}

void scrubText(benchmark::State& state, const std::string& text) {
  // The qualifier is needed: unqualified, the name would find this benchmark helper.
  for (auto _ : state) benchmark::DoNotOptimize(zuvex::scrubText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
void scrub(benchmark::State& state) {
  static const std::string text =
      repeated("Fresh bread,\n      every\tmorning \u00a0 ");
  scrubText(state, text);
}
// Words and single spaces, as most texts are between their trimmed ends.
void scrubPlain(benchmark::State& state) {
  static const std::string text =
      repeated("bread rye hills valley bread visit flour fox up ");
  scrubText(state, text);
}

// Renders 100,000 members made by `member(i, key, text)`.
template <class Member>
void renderMembers(benchmark::State& state, Member member) {
  // Filled once, before timing. `member` must overwrite both strings, which are reused, and give
  // distinct keys: a repeated key would replace a member while `bytes` counted both.
  zuvex::Catalogue catalogue;
  size_t bytes = 0;
  std::string key, text;
  for (int i = 0; i < 100000; ++i) {
    member(i, key, text);
    bytes += key.size() + text.size();
    catalogue.set(key, text);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(zuvex::renderCatalogue(catalogue));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
}

void render(benchmark::State& state) {
  renderMembers(state, [](int i, std::string& key, std::string& text) {
    // For i = 100 the key is "section3.item100"; the full number at the end keeps keys distinct.
    key = "section" + std::to_string(i % 97) + ".item" + std::to_string(i);
    text =
        "Fresh bread & \"crust\" every morning, caf\u00e9 " + std::to_string(i);
  });
}

// Plain ASCII texts, nothing to escape: the copy loop alone.
void renderPlain(benchmark::State& state) {
  renderMembers(state, [](int i, std::string& key, std::string& text) {
    key =
        "page" + std::to_string(i % 211) + ".section.item" + std::to_string(i);
    text =
        "Fresh bread from the valley every morning, baked by hand since "
        "1987, number " +
        std::to_string(i);
  });
}

void sortKeys(benchmark::State& state) {
  zuvex::Catalogue catalogue;
  for (int i = 0; i < 100000; ++i)
    catalogue.set(
        "page" + std::to_string(i % 211) + ".section.item" + std::to_string(i),
        "t");
  // The call returns a fresh order and leaves the members in insertion order, so each iteration
  // sorts the same input.
  for (auto _ : state) benchmark::DoNotOptimize(catalogue.sortedIndices());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}

// A reader's catalogue on a site: 200,000 settings of 50,000 keys, in
// groups of six as from one page, most of them setting a key again.
void setKeys(benchmark::State& state) {
  std::vector<std::string> keys, texts;
  std::mt19937 rnd(3);
  for (int i = 0; i < 200000; ++i) {
    const unsigned k = rnd() % 50000;
    keys.push_back("section" + std::to_string(k % 97) + ".item" +
                   std::to_string(k));
    texts.push_back("fresh journal la wheat " + std::to_string(i % 1000));
  }
  for (auto _ : state) {
    // Made inside the loop, so growth from empty and destruction are timed too.
    zuvex::Catalogue catalogue;
    zuvex::Catalogue::Setting group[6];
    for (size_t i = 0; i + 6 <= keys.size(); i += 6) {
      // The group shares one order, its start index. Orders rise from group to group, so a later
      // setting of a key replaces the earlier one.
      for (size_t j = 0; j < 6; ++j) group[j] = {keys[i + j], texts[i + j], i};
      catalogue.setMany(group, 6);
    }
    benchmark::DoNotOptimize(catalogue.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(keys.size()));
}

// Two readers' catalogues of 300,000 settings each, most keys in both,
// merged, sorted and written on two threads: the tail of a dense run.
void renderParts(benchmark::State& state) {
  std::vector<zuvex::Catalogue> catalogues(2);
  std::mt19937 rnd(7);
  for (uint64_t file = 0; file < 600000; ++file) {
    const unsigned i = rnd() % 400000;
    // Files alternate between the catalogues, and the file number is the order that decides
    // between settings of one key.
    catalogues[file % 2].set(
        "d" + std::to_string(i % 89) + ".key" + std::to_string(i),
        "lazy rye la rye crust quick " + std::to_string(file), file);
  }
  size_t bytes = 0;
  for (auto _ : state)
    zuvex::renderCatalogues(catalogues, 2,
                            [&bytes](std::span<const std::string_view> pieces) {
                              for (const std::string_view piece : pieces)
                                bytes += piece.size();
                              return true;
                            });
  // Not multiplied by the iterations: the callback has already added up the output of all of them.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(parseSparse);
BENCHMARK(parseDense);
BENCHMARK(parseNeverClosed);
BENCHMARK(parseBareMarkers);
// A filter is a regular expression matched anywhere in the name: "scrub" also selects scrubPlain,
// "scrub$" does not.
BENCHMARK(scrub);
BENCHMARK(scrubPlain);
BENCHMARK(render);
BENCHMARK(renderPlain);
BENCHMARK(sortKeys);
BENCHMARK(setKeys);
BENCHMARK(renderParts);
BENCHMARK_MAIN();
