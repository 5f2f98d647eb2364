#include "walk/template-names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace zuvex {
namespace {

struct SelectCase {
  const char* name;
  const char* path;
  bool selected;
};

class IsTemplatePathTest : public testing::TestWithParam<SelectCase> {};

TEST_P(IsTemplatePathTest, SelectsByLastExtension) {
  EXPECT_EQ(isTemplatePath(GetParam().path), GetParam().selected)
      << GetParam().path;
}

// What counts is the text after the last dot of the last path component, and both slash and
// backslash separate components. The two non-ASCII matches rest on lowercasing: U+212A becomes k,
// giving njk, and U+0130 counts as i, giving liquid. The literal with U+0130 is split before D
// because D is a hex digit and would otherwise join the \xb0 escape.
const SelectCase kSelectCases[] = {
    {"Lower", "page.html", true},
    {"Upper", "root/page.HTML", true},
    {"Mixed", "root/page.Html", true},
    {"LaterExtensionCounts", "page.html.bak", false},
    {"NoDot", "page", false},
    {"DotAtEnd", "page.", false},
    {"DotFile", ".html", true},
    {"DotFileUpper", "root/.HTM", true},
    {"BladeThroughPhp", "views.blade.php", true},
    {"HtmlJs", "a.html.js", false},
    {"HtmlTs", "a.html.ts", false},
    {"ExtensionOfFolder", "a.html/readme", false},
    {"ExtensionOfFolderBackslash", "a.html\\readme", false},
    {"BackslashSeparates", "dir\\page.vue", true},
    {"BackslashInsideExtension", "x.ht\\ml", false},
    {"SlashInsideExtension", "x.ht/ml", false},
    {"LongerThanLongest", "x.HANDLEBARSS", false},
    {"KelvinSignLowersToK", "x.nj\xe2\x84\xaa", true},
    {"CapitalIWithDotLowersToI",
     "x.L\xc4\xb0QU\xc4\xb0"
     "D",
     true},
    {"OtherNonAscii", "x.\xc3\xa9js", false},
    {"InvalidByte", "x.html\xff", false},
    {"InnerSpace", "x.htm l", false},
    {"Empty", "", false},
    {"Slash", "/", false},
    {"Js", "x.js", false},
    {"Ts", "x.ts", false},
    {"Md", "x.md", false},
    {"Css", "x.css", false},
    {"Txt", "x.txt", false},
    {"Json", "x.json", false},
};

// The case's name becomes part of the test's name, so each must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, IsTemplatePathTest,
                         testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return info.param.name; });

// Each extension, in lower and upper case.
TEST(IsTemplatePath, SelectsEveryTemplateExtension) {
  ASSERT_FALSE(templateExtensions().empty());
  for (const std::string_view ext : templateExtensions()) {
    std::string upper(ext);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(isTemplatePath("dir/x" + std::string(ext))) << ext;
    EXPECT_TRUE(isTemplatePath("dir/x" + upper)) << upper;
  }
}

// Where the build knows the sources: the native one (the docs are the
// same for every build).
#ifdef ZUVEX_SOURCE_DIR
std::string sourceFile(const std::string& rel) {
  std::ifstream in(std::string(ZUVEX_SOURCE_DIR) + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << rel;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The words of `text` that begin with a dot and a letter or digit, with
// what follows them in [a-z0-9].
std::set<std::string> extensionsIn(std::string_view text) {
  std::set<std::string> found;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto word = [&](size_t k) {
      return k < text.size() && ((text[k] >= 'a' && text[k] <= 'z') ||
                                 (text[k] >= '0' && text[k] <= '9'));
    };
    const bool starts = text[i] == '.' && word(i + 1) &&
                        (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n' ||
                         text[i - 1] == '`');
    if (!starts) continue;
    size_t end = i + 1;
    while (word(end)) ++end;
    found.emplace(text.substr(i, end - i));
  }
  return found;
}

// The README's list and the man page's are the code's: an extension
// added to one of the three and not the others fails here.
TEST(TemplateExtensions, TheDocsListTheCodesExtensions) {
  const std::set<std::string> code(templateExtensions().begin(),
                                   templateExtensions().end());
  // The README's list is the span of code after "is one of:".
  const std::string readme = sourceFile("README.md");
  const size_t said = readme.find("is one of:");
  ASSERT_NE(said, std::string::npos);
  const size_t from = readme.find('`', said);
  const size_t to = readme.find('`', from + 1);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(extensionsIn(std::string_view(readme).substr(from, to + 1 - from)),
            code);
  // The man page's is the .BR lines after its own sentence.
  const std::string page = sourceFile("doc/zuvex.1.in");
  size_t at = page.find("is that of a template:\n");
  ASSERT_NE(at, std::string::npos);
  at = page.find('\n', at) + 1;
  std::string lines;
  while (page.compare(at, 4, ".BR ") == 0) {
    const size_t end = page.find('\n', at) + 1;
    lines += page.substr(at + 4, end - at - 4);
    at = end;
  }
  EXPECT_EQ(extensionsIn(lines), code);
}
#endif

}  // namespace
}  // namespace zuvex
