#include "walk/template-names.h"

#include <algorithm>
#include <array>
#include <string>

namespace zuvex {
namespace {

// Sorted, so membership is a binary search.
constexpr auto kTemplateExtensions = [] {
  auto list = std::to_array<std::string_view>(
      {".html",     ".htm",    ".xhtml",      ".xml",    ".asp",    ".aspx",
       ".cfm",      ".cfml",   ".jsx",        ".tsx",    ".vue",    ".svelte",
       ".astro",    ".php",    ".phtml",      ".twig",   ".tpl",    ".jinja",
       ".jinja2",   ".pyhtml", ".erb",        ".rhtml",  ".gohtml", ".tmpl",
       ".jsp",      ".jspx",   ".tag",        ".cshtml", ".razor",  ".liquid",
       ".mustache", ".hbs",    ".handlebars", ".ejs",    ".njk",    ".mdx",
       ".pug",      ".jade",   ".haml",       ".slim"});
  std::sort(list.begin(), list.end());
  return list;
}();

constexpr size_t kLongestExtension =
    std::max_element(kTemplateExtensions.begin(), kTemplateExtensions.end(),
                     [](std::string_view a, std::string_view b) {
                       return a.size() < b.size();
                     })
        ->size();

// The extension lower-cased with the simple mapping, as far as it can still
// become a member: ASCII capitals, KELVIN SIGN (U+212A) to "k" and CAPITAL I
// WITH DOT ABOVE (U+0130) to "i". False when it cannot be a member at all.
bool lowerExtension(std::string_view ext, std::string& out) {
  out.clear();
  for (size_t i = 0; i < ext.size();) {
    if (out.size() == kLongestExtension) return false;
    const unsigned char b = static_cast<unsigned char>(ext[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 3;
    } else if (ext.substr(i, 2) == "\xC4\xB0") {
      out.push_back('i');
      i += 2;
    } else {
      return false;  // nothing else lower-cases into ASCII
    }
  }
  return true;
}

}  // namespace

std::span<const std::string_view> templateExtensions() {
  return kTemplateExtensions;
}

bool isTemplatePath(std::string_view path) {
  const size_t at = path.find_last_of("./\\");
  if (at == std::string_view::npos || path[at] != '.') return false;
  std::string lower;
  if (!lowerExtension(path.substr(at), lower)) return false;
  return std::binary_search(kTemplateExtensions.begin(),
                            kTemplateExtensions.end(), std::string_view(lower));
}

}  // namespace zuvex
