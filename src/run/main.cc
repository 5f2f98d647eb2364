#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>
#if ZUVEX_THREADS
#include <thread>
#endif

#include "catalogue/catalogue.h"
#include "output/output.h"
#include "platform/platform.h"
#include "run/failure-message.h"
#include "run/folder-scan.h"
#include "walk/walk-policy.h"

namespace {

constexpr std::string_view kUsage = "Usage: zuvex <folder_path>\n";

void fail(const std::string& message) {
  zuvex::platform::writeStandardError("zuvex: " + message + "\n");
}

#ifdef __wasi__
// Nothing can be unwound in the WebAssembly build: memory that runs out,
// and any throw (see platform-wasi.cc), end the run here. No allocation:
// there may be no memory for one.
[[noreturn]] void endOutOfMemory() {
  zuvex::platform::writeStandardError("zuvex: out of memory\n");
  std::_Exit(2);
}
#endif

// Scans `root` into `catalogues` and writes them as one, the blocks that
// took left in `output`; the exit status.
int run(const std::string& root, std::vector<zuvex::Catalogue>& catalogues,
        std::vector<zuvex::Block>& output) {
  zuvex::ScanFailure failure;
  if (!zuvex::scanFolder(root, catalogues, failure)) {
    fail(zuvex::describeFailure(failure));
    return 2;
  }
  std::string error;
  if (!zuvex::writeCatalogues(catalogues,
                              static_cast<unsigned>(catalogues.size()), output,
                              error)) {
    fail("cannot write output: " + error);
    return 2;
  }
  return 0;
}

// Scans `root`, writes its catalogue, and ends the process with the status.
[[noreturn]] void runAndExit(const std::string& root) {
  int status = 2;
  try {
    std::vector<zuvex::Catalogue> catalogues;
    std::vector<zuvex::Block> output;
    status = run(root, catalogues, output);
    // Everything is written straight to the descriptors, so nothing is
    // left to flush. The catalogues, and the blocks their output took, go
    // with the process: freed one block at a time, each a mapping undone
    // on every core the threads ran on, the catalogues took longer than
    // writing a small catalogue, and the output's blocks 0.1-0.2 ms.
    std::_Exit(status);
  } catch (const std::bad_alloc&) {
    // Everything the run held is freed by now, so the message has room.
    fail("out of memory");
  }
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __wasi__
  std::set_new_handler(endOutOfMemory);
#endif
  // As many descriptors as the walk can use, where the hard limit allows;
  // first, as holding a closed standard descriptor's slot takes one.
  zuvex::platform::raiseDescriptorLimit(zuvex::kDescriptorsWanted);
  zuvex::platform::prepareProcess();
  const std::vector<std::string> args =
      zuvex::platform::commandLine(argc, argv);
  if (args.size() < 2) {
    std::string ignored;
    zuvex::platform::writeStandardOutput(kUsage, ignored);
    return 1;
  }
  // Before any thread, the run's own included.
  zuvex::reserveScanDescriptors();
  // The deepest run takes far less stack than this; where the stack limit
  // leaves less, the run goes to a thread with a stack of its own, or fails
  // as out of memory, never by a signal.
  constexpr size_t kRunStack = 64 << 10;
  if (zuvex::platform::mainStackRoom() >= kRunStack) runAndExit(args[1]);
#if ZUVEX_THREADS
  try {
    std::thread(runAndExit, args[1]).join();
  } catch (const std::exception&) {
    // No thread to be had: as for any other lack of memory.
  }
#endif
  fail("out of memory");
  return 2;
}
