#include <string>

#include "catalogue.h"
#include "platform.h"
#include "scan.h"

namespace {

constexpr std::string_view kUsage = "Usage: zuvex <folder_path>\n";

}  // namespace

int main(int argc, char** argv) {
  zuvex::platform::prepareProcess();
  std::string error;
  if (argc < 2) {
    zuvex::platform::writeStandardOutput(kUsage, error);
    return 1;
  }
  zuvex::Catalogue catalogue;
  zuvex::scanFolder(argv[1], catalogue);
  if (!zuvex::writeCatalogue(catalogue, error)) {
    zuvex::platform::writeStandardError("zuvex: cannot write output: " +
                                        error + "\n");
    return 2;
  }
  return 0;
}
