#include "run/folder-scan.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <new>
#include <string>
#include <utility>

#include "output/output.h"
#include "platform/platform.h"
#include "tree_fixtures.h"

namespace zuvex {
namespace {

#ifdef __linux__
// Address space this process uses now.
size_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `child` in a forked process with `extra` bytes of address space
// beyond what is in use; its exit status, or -1 for a signal.
template <class Child>
int underAddressLimit(size_t extra, Child child) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlim_t limit = addressSpaceInUse() + extra;
    const struct rlimit cap = {limit, limit};
    _exit(setrlimit(RLIMIT_AS, &cap) == 0 ? child() : 5);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Memory that runs out on any of eight readers, in their own bookkeeping
// as much as in a catalogue, must fail the run as it does on the walk's
// thread, and so on the one thread of a serial walk: never a signal, never
// a catalogue with something missing. The places where a reader's own
// growth meets the limit are narrow, hence the fine steps.
TEST(ScanFolder, MemoryRunningOutOnReadersFailsTheRun) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more than any limit";
  const int enforced = underAddressLimit(4 << 20, [] {
    return mmap(nullptr, 64 << 20, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED
               ? 0
               : 1;
  });
  if (enforced != 0) GTEST_SKIP() << "address-space limits do not hold here";
  const TempTree tree;
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 5; ++f) {
      std::string content;
      for (int k = 0; k < 10000; ++k)
        content += "<i data-vorantel=\"k" + std::to_string(d) + "." +
                   std::to_string(f) + "." + std::to_string(k) + "\">text " +
                   std::to_string(k) + "<\n";
      tree.write(std::to_string(d) + "/" + std::to_string(f) + ".html",
                 content);
    }
  }
  const std::string root = tree.root();
  const std::string whole = scanned(root, 1);
  // The serial walk's own growth is small: coarser steps do for it.
  for (const auto& [threads, step] :
       {std::pair{8u, 512 << 10}, std::pair{1u, 1 << 20}}) {
    bool sawWhole = false, sawFailure = false;
    for (size_t extra = 0; extra <= (112 << 20); extra += step) {
      const int code = underAddressLimit(extra, [&, threads = threads] {
        try {
          Catalogue catalogue;
          ScanFailure failure;
          if (scanFolder(root, catalogue, failure, threads))
            return renderCatalogue(catalogue) == whole ? 0 : 3;
          return failure.kind == ScanFailure::Kind::OutOfMemory ||
                         failure.error == platform::outOfMemoryError()
                     ? 2
                     : 4;
        } catch (const std::bad_alloc&) {
          return 2;  // as the tool ends when memory runs out
        }
      });
      EXPECT_TRUE(code == 0 || code == 2)
          << (code == -1 ? "a signal" : "status " + std::to_string(code))
          << " with " << (extra >> 10) << " KiB more, " << threads
          << " threads";
      sawWhole = sawWhole || code == 0;
      sawFailure = sawFailure || code == 2;
    }
    EXPECT_TRUE(sawWhole && sawFailure)
        << "the sweep missed the limit, " << threads << " threads";
  }
}
#endif

}  // namespace
}  // namespace zuvex
