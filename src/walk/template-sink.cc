/*
 * Joins a template's folder and name into an owned string.
 */
#include "walk/template-sink.h"

#include "walk/walk-policy.h"

namespace zuvex {

// Both views must still point at live text here.
std::string TemplateFile::path() const { return filePath(dir, name); }

}  // namespace zuvex
