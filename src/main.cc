#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "catalogue.h"
#include "output.h"
#include "platform.h"
#include "scan.h"

namespace {

constexpr std::string_view kUsage = "Usage: zuvex <folder_path>\n";

void fail(const std::string& message) {
  zuvex::platform::writeStandardError("zuvex: " + message + "\n");
}

// Scans `root` into `parts` and writes their catalogue; the exit status.
int run(const std::string& root, std::vector<zuvex::Catalogue>& parts) {
  zuvex::ScanFailure failure;
  if (!zuvex::scanFolder(root, parts, failure)) {
    if (failure.kind == zuvex::ScanFailure::Kind::OutOfMemory)
      fail("out of memory");
    else
      fail("cannot read " + failure.path + ": " +
           zuvex::platform::describeError(failure.error));
    return 2;
  }
  std::string error;
  if (!zuvex::writeCatalogues(parts, static_cast<unsigned>(parts.size()),
                              error)) {
    fail("cannot write output: " + error);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zuvex::platform::prepareProcess();
  const std::vector<std::string> args =
      zuvex::platform::commandLine(argc, argv);
  if (args.size() < 2) {
    std::string ignored;
    zuvex::platform::writeStandardOutput(kUsage, ignored);
    return 1;
  }
  int status = 2;
  try {
    std::vector<zuvex::Catalogue> parts;
    status = run(args[1], parts);
    // Everything is written straight to the descriptors, so nothing is
    // left to flush. The catalogues go with the process: freed one block
    // at a time, each a mapping undone on every core the threads ran on,
    // they took longer than writing a small catalogue.
    std::_Exit(status);
  } catch (const std::bad_alloc&) {
    // Everything the run held is freed by now, so the message has room.
    fail("out of memory");
  }
  return status;
}
