// The scanner against the marker pattern run by a real regex engine (PCRE2,
// byte mode): both must find the same elements, and parseContent must give
// the catalogue that the pattern's matches give.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json_check.h"
#include "keys/content-stream.h"
#include "keys/marker-scanner.h"
#include "keys/scrub-text.h"

namespace {

using Matches = std::vector<std::pair<std::string, std::string>>;

constexpr char kMarkerPattern[] =
    "(?s)data-vorantel=[\"']([^\"']+)[\"'][^>]*>([^<]+)";
// Unicode white space as UTF-8 bytes.
#define WS                                           \
  "(?:[\\t-\\r ]|\\xC2[\\x85\\xA0]|\\xE1\\x9A\\x80|" \
  "\\xE2\\x80[\\x80-\\x8A\\xA8\\xA9\\xAF]|\\xE2\\x81\\x9F|\\xE3\\x80\\x80)"

pcre2_code* compile(const char* pattern) {
  int error;
  PCRE2_SIZE offset;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern),
                    PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
  if (code == nullptr) {
    std::fprintf(stderr, "pattern does not compile: %s\n", pattern);
    std::abort();
  }
  return code;
}

struct Regex {
  pcre2_code* code;
  pcre2_match_data* data;
  explicit Regex(const char* pattern)
      : code(compile(pattern)),
        data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
};

// Every match from the start, leftmost first, without overlap, as a list of
// group texts; false if the engine gave up.
bool findAll(Regex& re, std::string_view s,
             std::vector<std::vector<std::string>>& out) {
  PCRE2_SIZE start = 0;
  while (start <= s.size()) {
    const int rc = pcre2_match(re.code, reinterpret_cast<PCRE2_SPTR>(s.data()),
                               s.size(), start, 0, re.data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return true;
    if (rc < 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(re.data);
    std::vector<std::string> groups;
    for (int g = 0; g < rc; ++g)
      groups.emplace_back(s.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    out.push_back(std::move(groups));
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  return true;
}

bool replaceAll(Regex& re, std::string& s, const char* with) {
  std::string out(s.size() + 1, '\0');
  PCRE2_SIZE size = out.size();
  const int rc = pcre2_substitute(
      re.code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0,
      PCRE2_SUBSTITUTE_GLOBAL, re.data, nullptr,
      reinterpret_cast<PCRE2_SPTR>(with), PCRE2_ZERO_TERMINATED,
      reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
  if (rc < 0) return false;  // replacing never lengthens here
  out.resize(size);
  s = std::move(out);
  return true;
}

void fail(const char* what, std::string_view content) {
  std::fprintf(stderr, "%s for input of %zu bytes:\n", what, content.size());
  for (unsigned char c : content) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static Regex marker(kMarkerPattern), lineBreaks("[\\n\\t\\r]"),
      collapse("[\\t\\n\\f\\r ]+"), trim("\\A" WS "+|" WS "+\\z"),
      // Each word match takes the separators before it and starts where the
      // last one ended (\G): a search may never restart inside a multi-byte
      // space and take its tail for a word.
      words("(?s)\\G" WS "*((?:(?!" WS ").)+)");
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  std::vector<std::vector<std::string>> expected;
  if (!findAll(marker, content, expected)) return 0;  // engine limit: skip

  Matches actual;
  zuvex::MarkerScanner scanner;
  const zuvex::Window whole{content.data(), 0, content.size(), true};
  zuvex::Match match;
  while (scanner.next(whole, match) == zuvex::MarkerScanner::Step::Found)
    actual.emplace_back(match.keys, match.text);

  Matches oracle;
  for (const auto& groups : expected) oracle.emplace_back(groups[1], groups[2]);
  if (actual != oracle) fail("matches differ from the pattern's", content);

  // The catalogue the matches give, built with the engine throughout.
  std::map<std::string, std::string> want;
  for (auto& [keyList, raw] : oracle) {
    std::string scrubbed = raw;
    if (!replaceAll(lineBreaks, scrubbed, " ") ||
        !replaceAll(collapse, scrubbed, " ") || !replaceAll(trim, scrubbed, ""))
      return 0;
    if (scrubbed != zuvex::scrubText(raw)) fail("scrubText differs", content);
    std::vector<std::vector<std::string>> split;
    if (!findAll(words, keyList, split)) return 0;
    for (const auto& groups : split) {
      const std::string& word = groups[1];
      const size_t bracket = word.find('[');
      if (bracket == std::string::npos)
        want[word] = scrubbed;
      else
        want[word.substr(0, bracket)] = "";
    }
  }
  const zuvex::Catalogue got = zuvex::parseContent(content);
  if (std::map<std::string, std::string>(got.begin(), got.end()) != want)
    fail("parseContent differs from the pattern's catalogue", content);
  zuvex::testing::checkSplits(content);
  return 0;
}
