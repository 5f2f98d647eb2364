// Starts a command as a shell or a CI step starts a program: with
// descriptors 0-2 only, in a descriptor table of its own. A harness that
// holds a descriptor open high up (hyperfine's caller, a test runner)
// hands its children a table grown already, which hides what growing it
// costs them. Closing the descriptors is not enough: the table keeps its
// size across exec, and only a new process gets a table sized to what is
// open. So the command runs as a child, and its status is passed on.
//
//   bare <program> [arguments...]
//   bare --probe    prints the descriptors it was started with and the
//                   size of its table ("0 1 2, 64 slots"), to check the
//                   harness by
#include <dirent.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

extern char** environ;

namespace {

int probe() {
  std::set<long> open;
  if (DIR* list = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(list))
      if (entry->d_name[0] != '.' && std::atol(entry->d_name) != dirfd(list))
        open.insert(std::atol(entry->d_name));
    closedir(list);
  }
  std::string slots = "?";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("FDSize:", 0) == 0)
      slots = std::to_string(std::stol(line.substr(7)));
  std::string fds;
  for (const long fd : open)
    fds += (fds.empty() ? "" : " ") + std::to_string(fd);
  std::printf("%s, %s slots\n", fds.c_str(), slots.c_str());
  return 0;
}

void closeAbove2() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, UINT_MAX, 0u) == 0) return;
#endif
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 ? limit : 1 << 20); ++fd)
    close(static_cast<int>(fd));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) return probe();
  if (argc < 2) {
    std::fputs("usage: bare <program> [arguments...] | bare --probe\n", stderr);
    return 2;
  }
  closeAbove2();
  pid_t child;
  if (const int error =
          posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ)) {
    std::fprintf(stderr, "bare: %s: %s\n", argv[1], std::strerror(error));
    return 127;
  }
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
