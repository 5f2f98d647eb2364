/*
 * Joins a template's folder and name into a path on request.
 */
#include "found-template.h"

#include "walk-policy.h"

namespace zuvex {

std::string TemplateFile::path() const { return filePath(dir, name); }

}  // namespace zuvex
