#include <string>
#include <vector>

#include "catalogue.h"
#include "platform.h"
#include "scan.h"

namespace {

constexpr std::string_view kUsage = "Usage: zuvex <folder_path>\n";

}  // namespace

int main(int argc, char** argv) {
  zuvex::platform::prepareProcess();
  const std::vector<std::string> args = zuvex::platform::commandLine(argc, argv);
  std::string error;
  if (args.size() < 2) {
    zuvex::platform::writeStandardOutput(kUsage, error);
    return 1;
  }
  zuvex::Catalogue catalogue;
  zuvex::scanFolder(args[1], catalogue);
  if (!zuvex::writeCatalogue(catalogue, error)) {
    zuvex::platform::writeStandardError("zuvex: cannot write output: " +
                                        error + "\n");
    return 2;
  }
  return 0;
}
