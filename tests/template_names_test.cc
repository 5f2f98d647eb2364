/*
 * Checks which paths isTemplatePath selects: a table covers letter case, separators, dot files and
 * non-ASCII bytes, and a plain loop takes the accepted extensions one by one. Only the text of a
 * path is judged here, so the tests make no files.
 */
#include "template-names.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(IsTemplatePath, SelectsEveryTemplateExtension) {
  for (const char* ext :
       {".html",     ".htm",    ".xhtml",      ".xml",    ".asp",    ".aspx",
        ".cfm",      ".cfml",   ".jsx",        ".tsx",    ".vue",    ".svelte",
        ".astro",    ".php",    ".phtml",      ".twig",   ".tpl",    ".jinja",
        ".jinja2",   ".pyhtml", ".erb",        ".rhtml",  ".gohtml", ".tmpl",
        ".jsp",      ".jspx",   ".tag",        ".cshtml", ".razor",  ".liquid",
        ".mustache", ".hbs",    ".handlebars", ".ejs",    ".njk",    ".mdx",
        ".pug",      ".jade",   ".haml",       ".slim"})
    EXPECT_TRUE(isTemplatePath(std::string("dir/x") + ext)) << ext;
}

}  // namespace
}  // namespace zuvex
