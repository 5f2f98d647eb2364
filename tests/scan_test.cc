#include "scan.h"

#include <gtest/gtest.h>

namespace zuvex {
namespace {

struct SelectCase {
  const char* path;
  bool selected;
};

class IsTemplatePathTest : public testing::TestWithParam<SelectCase> {};

TEST_P(IsTemplatePathTest, SelectsByLastExtension) {
  EXPECT_EQ(isTemplatePath(GetParam().path), GetParam().selected)
      << GetParam().path;
}

const SelectCase kSelectCases[] = {
    {"page.html", true},
    {"root/page.HTML", true},
    {"root/page.Html", true},
    {"page.html.bak", false},
    {"page", false},
    {"page.", false},
    {".html", true},
    {"root/.HTM", true},
    {"views.blade.php", true},
    {"a.html.js", false},
    {"a.html.ts", false},
    {"a.html/readme", false},
    {"a.html\\readme", false},
    {"dir\\page.vue", true},
    {"x.ht\\ml", false},
    {"x.ht/ml", false},
    {"x.jinja2", true},
    {"x.handlebars", true},
    {"x.HANDLEBARSS", false},
    {"x.nj\xe2\x84\xaa", true},  // KELVIN SIGN lower-cases to "k"
    {"x.L\xc4\xb0QU\xc4\xb0" "D", true},  // I WITH DOT ABOVE to "i"
    {"x.\xc3\xa9js", false},
    {"x.html\xff", false},
    {"x.htm l", false},
    {"", false},
    {"/", false},
    {"x.xhtml", true}, {"x.xml", true}, {"x.asp", true}, {"x.aspx", true},
    {"x.cfm", true}, {"x.cfml", true}, {"x.jsx", true}, {"x.tsx", true},
    {"x.svelte", true}, {"x.astro", true}, {"x.phtml", true},
    {"x.twig", true}, {"x.tpl", true}, {"x.jinja", true}, {"x.pyhtml", true},
    {"x.erb", true}, {"x.rhtml", true}, {"x.gohtml", true}, {"x.tmpl", true},
    {"x.jsp", true}, {"x.jspx", true}, {"x.tag", true}, {"x.cshtml", true},
    {"x.razor", true}, {"x.liquid", true}, {"x.mustache", true},
    {"x.hbs", true}, {"x.ejs", true}, {"x.mdx", true}, {"x.pug", true},
    {"x.jade", true}, {"x.haml", true}, {"x.slim", true},
    {"x.js", false}, {"x.ts", false}, {"x.md", false}, {"x.css", false},
    {"x.txt", false}, {"x.json", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, IsTemplatePathTest,
                         testing::ValuesIn(kSelectCases));

}  // namespace
}  // namespace zuvex
