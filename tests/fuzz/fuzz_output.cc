// Any bytes as template content: the output must be valid JSON and UTF-8,
// in the fixed layout, with one member for every name the keys found are
// written as, and no name twice.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/catalogue.h"
#include "json_check.h"
#include "keys/content-stream.h"
#include "output/json-text.h"
#include "output/output.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const zuvex::Catalogue catalogue = zuvex::parseContent(content);
  const std::string out = zuvex::renderCatalogue(catalogue);
  const zuvex::testing::JsonCheck check = zuvex::testing::checkJson(out);
  // The first member line's comma is the opening brace.
  using namespace zuvex::member_line;
  const std::string first = "{" + std::string(kStart.substr(1));
  const std::string last = std::string(kEnd) + std::string(kObjectEnd);
  const bool layout = catalogue.empty()
                          ? out == kEmptyObject
                          : out.starts_with(first) && out.ends_with(last);
  const size_t names = zuvex::testing::distinctNames(catalogue);
  if (!check.valid || check.members != names || check.duplicateNames != 0 ||
      !layout) {
    std::fprintf(stderr,
                 "bad output (valid %d, members %zu of %zu, %zu named twice, "
                 "at %zu):\n%s",
                 check.valid, check.members, names, check.duplicateNames,
                 check.errorAt, out.c_str());
    std::abort();
  }
  zuvex::testing::checkSplits(content);
  return 0;
}
