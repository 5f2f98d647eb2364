// The floor: zuvex's own walk and file selection, reading every selected
// file whole, parsing nothing. No implementation can go much below it.
#include <cstdio>
#include <string>

#include "platform.h"
#include "scan.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: floor <folder_path>\n", stderr);
    return 1;
  }
  zuvex::platform::FileBuffer buffer;
  size_t files = 0, bytes = 0;
  zuvex::walkTree(argv[1], [&](const zuvex::WalkEntry& entry) {
    if (entry.error != 0 || entry.isDirectory ||
        !zuvex::isTemplatePath(entry.path))
      return true;
    zuvex::platform::SystemError error;
    bytes += zuvex::platform::readRegularFile(entry.path, buffer, error).size();
    ++files;
    return true;
  });
  std::printf("%zu files, %zu bytes\n", files, bytes);
  return 0;
}
