/*
 * Joins a template's folder and name with one separator: "a" or "a/" with "b" gives "a/b".
 */
#include "found-template.h"

namespace zuvex {

std::string TemplateFile::path() const {
  if (name.empty()) return std::string(dir);
  std::string path(dir);
  if (path.empty() || (path.back() != '/' && path.back() != '\\'))
    path.push_back('/');
  path += name;
  return path;
}

}  // namespace zuvex
