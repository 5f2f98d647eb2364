// Runs a program with io_uring refused, as container seccomp profiles,
// kernel.io_uring_disabled and old kernels refuse it; or with openat2
// refused, as a kernel that cannot refuse a non-regular file at the open
// refuses the flag that asks it to:
//
//   no_uring [--openat2] ERRNO PROGRAM [ARGS...]
//
// io_uring_setup (or openat2) then fails with ERRNO (a number); every
// other call works, io_uring's own opens too.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool openat2 = argc > 1 && std::strcmp(argv[1], "--openat2") == 0;
  if (openat2) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fputs("usage: no_uring [--openat2] ERRNO PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  const auto refusal = static_cast<unsigned>(std::atoi(argv[1]));
  const unsigned refused = openat2 ? __NR_openat2 : __NR_io_uring_setup;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (refusal & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{
      static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("no_uring: seccomp");
    return 125;
  }
  execv(argv[2], argv + 2);
  std::perror("no_uring: exec");
  return 125;
}
