#include "scan.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "extract.h"

namespace zuvex {
namespace {

// Sorted, so membership is a binary search.
constexpr std::array<std::string_view, 40> kTemplateExtensions = [] {
  std::array<std::string_view, 40> list = {
      ".html",   ".htm",    ".xhtml",  ".xml",      ".asp",   ".aspx",
      ".cfm",    ".cfml",   ".jsx",    ".tsx",      ".vue",   ".svelte",
      ".astro",  ".php",    ".phtml",  ".twig",     ".tpl",   ".jinja",
      ".jinja2", ".pyhtml", ".erb",    ".rhtml",    ".gohtml", ".tmpl",
      ".jsp",    ".jspx",   ".tag",    ".cshtml",   ".razor", ".liquid",
      ".mustache", ".hbs",  ".handlebars", ".ejs",  ".njk",   ".mdx",
      ".pug",    ".jade",   ".haml",   ".slim"};
  std::sort(list.begin(), list.end());
  return list;
}();

constexpr size_t kLongestExtension = 11;  // ".handlebars"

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

std::string joinPath(const std::string& dir, const std::string& name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (path.empty() || (path.back() != '/' && path.back() != '\\'))
    path.push_back('/');
  path += name;
  return path;
}

// One directory being walked: its sorted entries and the next to visit.
struct Frame {
  std::string path;
  std::vector<platform::DirEntry> entries;
  size_t next = 0;
};

// Lists `path` onto the stack; false when the visitor ends the walk.
bool enterDirectory(const WalkVisitor& visit, std::vector<Frame>& stack,
                    std::string path, bool isRoot) {
  Frame frame;
  frame.path = std::move(path);
  if (const platform::SystemError error =
          platform::listDirectory(frame.path, frame.entries)) {
    if (!visit({frame.path, isRoot, true, error})) return false;
  }
  // Byte order of the names, whatever order the file system lists them in.
  std::sort(frame.entries.begin(), frame.entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  stack.push_back(std::move(frame));
  return true;
}

}  // namespace

bool isTemplatePath(std::string_view path) {
  const size_t at = path.find_last_of("./\\");
  if (at == std::string_view::npos || path[at] != '.') return false;
  std::string lower;
  if (!lowerExtension(path.substr(at), lower)) return false;
  return std::binary_search(kTemplateExtensions.begin(),
                            kTemplateExtensions.end(),
                            std::string_view(lower));
}

bool visitEntry(ScanState& state, const WalkEntry& entry) {
  const auto fail = [&](platform::SystemError error) {
    state.failure = {entry.path, error};
    return false;
  };
  if (entry.error != 0) return entry.isRoot ? fail(entry.error) : true;
  if (entry.isDirectory || !isTemplatePath(entry.path)) return true;
  platform::SystemError error = 0;
  const std::string_view content =
      platform::readRegularFile(entry.path, state.buffer, error);
  if (error != 0 &&
      (entry.isRoot || error == platform::outOfMemoryError()))
    return fail(error);
  parseContentInto(content, state.catalogue);
  return true;
}

void walkTree(const std::string& root, const WalkVisitor& visit) {
  platform::SystemError error = 0;
  const platform::PathKind kind = platform::examinePath(root, error);
  if (kind == platform::PathKind::Missing) {
    visit({root, true, false, error});
    return;
  }
  const bool isDirectory = kind == platform::PathKind::Directory;
  if (!visit({root, true, isDirectory, 0}) || !isDirectory) return;

  // An explicit stack, not recursion: trees can be thousands of levels deep.
  std::vector<Frame> stack;
  if (!enterDirectory(visit, stack, root, true)) return;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::DirEntry& entry = top.entries[top.next++];
    const bool entryIsDirectory = entry.isDirectory;
    std::string path = joinPath(top.path, entry.name);
    if (!visit({path, false, entryIsDirectory, 0})) return;
    // May grow the stack, so `top` and `entry` are not used after it.
    if (entryIsDirectory &&
        !enterDirectory(visit, stack, std::move(path), false))
      return;
  }
}

bool scanFolder(const std::string& root, Catalogue& catalogue,
                ScanFailure& failure) {
  ScanState state{catalogue, {}, {}};
  walkTree(root, [&state](const WalkEntry& entry) {
    return visitEntry(state, entry);
  });
  if (state.failure.error == 0) return true;
  failure = std::move(state.failure);
  return false;
}

}  // namespace zuvex
