// The catalogue: every key found, with its text, and its JSON form.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace zuvex {

// Keys and texts are raw bytes from the templates, never decoded.
using Catalogue = std::unordered_map<std::string, std::string>;

// Appends `s` to `out` as a JSON string, quotes included. Bytes that do not
// begin a valid UTF-8 sequence each become "\ufffd".
void appendJsonString(std::string& out, std::string_view s);

// The whole output text: "{}\n" when empty, else one member a line, sorted by
// key bytes, four-space indent, LF line ends.
std::string renderCatalogue(const Catalogue& catalogue);

// Renders the catalogue and writes it to standard output in full. On failure
// returns false and sets `error` to the system's reason; prints nothing.
bool writeCatalogue(const Catalogue& catalogue, std::string& error);

}  // namespace zuvex
