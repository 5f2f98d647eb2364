#include "scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "extract.h"

namespace zuvex {
namespace {

// Sorted, so membership is a binary search.
constexpr std::array<std::string_view, 40> kTemplateExtensions = [] {
  std::array<std::string_view, 40> list = {
      ".html",     ".htm",    ".xhtml",      ".xml",    ".asp",    ".aspx",
      ".cfm",      ".cfml",   ".jsx",        ".tsx",    ".vue",    ".svelte",
      ".astro",    ".php",    ".phtml",      ".twig",   ".tpl",    ".jinja",
      ".jinja2",   ".pyhtml", ".erb",        ".rhtml",  ".gohtml", ".tmpl",
      ".jsp",      ".jspx",   ".tag",        ".cshtml", ".razor",  ".liquid",
      ".mustache", ".hbs",    ".handlebars", ".ejs",    ".njk",    ".mdx",
      ".pug",      ".jade",   ".haml",       ".slim"};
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

// Bytes read from a file at a time: large enough that calls are few, small
// enough to stay in the cache while they are scanned.
constexpr size_t kChunk = 128 << 10;

// What one reader fills: its own catalogue, merged at the end.
struct ReaderState {
  Catalogue catalogue;
  ContentStream stream;
};

bool scanTemplate(const TemplateFile& t, ReaderState& reader,
                  ScanFailure& failure) {
  try {
    if (t.file == nullptr) {
      reader.stream.scanWhole(reader.catalogue, t.order, t.head);
      return true;
    }
    reader.stream.begin(reader.catalogue, t.order);
    if (!t.head.empty()) {
      std::memcpy(reader.stream.room(t.head.size()), t.head.data(),
                  t.head.size());
      reader.stream.commit(t.head.size());
    }
    uint64_t total = t.head.size();
    for (;;) {
      char* to;
      try {
        to = reader.stream.room(kChunk);
      } catch (const std::bad_alloc&) {
        // Only an element too long for memory is this file's own; memory
        // the catalogue took leaves any file short of its next piece.
        if (reader.stream.pending() < kChunk) throw;
        failure = {ScanFailure::Kind::CannotRead, t.path(),
                   platform::outOfMemoryError()};
        return false;
      }
      platform::SystemError error = 0;
      const size_t got = t.file->read(to, kChunk, error);
      if (got == 0) {
        // Below the root, the bytes read before an error still count.
        if (error != 0 && t.isRoot) {
          failure = {ScanFailure::Kind::CannotRead, t.path(), error};
          return false;
        }
        break;
      }
      reader.stream.commit(got);
      total += got;
      // The size it had, reached by a short read: the end, without one
      // more call to hear it.
      if (got < kChunk && total == t.file->size()) break;
    }
    t.file->close();
    reader.stream.finish();
    return true;
  } catch (const std::bad_alloc&) {
    failure = {ScanFailure::Kind::OutOfMemory, {}, 0};
    return false;
  }
}

}  // namespace

bool isTemplatePath(std::string_view path) {
  const size_t at = path.find_last_of("./\\");
  if (at == std::string_view::npos || path[at] != '.') return false;
  std::string lower;
  if (!lowerExtension(path.substr(at), lower)) return false;
  return std::binary_search(kTemplateExtensions.begin(),
                            kTemplateExtensions.end(), std::string_view(lower));
}

bool scanFolder(const std::string& root, std::vector<Catalogue>& parts,
                ScanFailure& failure, unsigned threads) {
  const unsigned readers = readerCount(threads);
  std::vector<ReaderState> states(readers);
  const TemplateReader read = [&states](unsigned reader,
                                        const TemplateFile& file,
                                        ScanFailure& failed) {
    return scanTemplate(file, states[reader], failed);
  };
  if (!walkTemplates(root, readers, read, failure)) return false;
  parts.clear();
  for (ReaderState& state : states) parts.push_back(std::move(state.catalogue));
  return true;
}

bool scanFolder(const std::string& root, Catalogue& catalogue,
                ScanFailure& failure, unsigned threads) {
  std::vector<Catalogue> parts;
  if (!scanFolder(root, parts, failure, threads)) return false;
  catalogue = std::move(mergeParts(parts));
  return true;
}

}  // namespace zuvex
