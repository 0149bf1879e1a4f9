#include "confine/internal/worker_filter.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>

// The calls that decoding, turning and writing into open descriptors need,
// with glibc's threads and allocator; everything else fails with EPERM.
// Left out on purpose, among others: open, openat, creat, rename*, unlink*,
// link*, mkdir*, execve*, socket, connect, kill, ptrace, prctl, seccomp,
// fork-style clone.
scmp_filter_ctx MakeWorkerFilter(std::uint32_t ownProcess) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return nullptr;
  // A binary search on the call's number rather than a list: the kernel
  // runs the program for every number when it loads it (to learn which
  // calls it may let through without running it), and a search takes a
  // few steps where the list takes up to a hundred.
  int failed = seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
  const auto allow = [&](int call) {
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  };
  for (int call :
       {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev),
        SCMP_SYS(pread64), SCMP_SYS(pwrite64), SCMP_SYS(lseek),
        SCMP_SYS(fstat), SCMP_SYS(fstatfs), SCMP_SYS(ftruncate), SCMP_SYS(fsync),
        SCMP_SYS(fdatasync), SCMP_SYS(sync_file_range), SCMP_SYS(fadvise64),
        SCMP_SYS(close), SCMP_SYS(fcntl),
        SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap),
        SCMP_SYS(madvise), SCMP_SYS(mprotect), SCMP_SYS(futex),
        SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address),
        SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigaction),
        SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
        SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(getpid),
        SCMP_SYS(gettid), SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_yield),
        SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
        SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(nanosleep),
        SCMP_SYS(clock_nanosleep), SCMP_SYS(getrandom), SCMP_SYS(getrlimit),
        SCMP_SYS(sysinfo), SCMP_SYS(getuid), SCMP_SYS(geteuid),
        SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(uname),
        // A pipe reaches nothing outside the process; the sanitizers check
        // whether memory is readable by writing it into one.
        SCMP_SYS(pipe), SCMP_SYS(pipe2)})
    allow(call);
  // fstat on a descriptor, as glibc makes it; a path would be resolved.
  failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                             SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH,
                                     AT_EMPTY_PATH));
  // Terminal queries only (isatty, the window size).
  failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                             SCMP_A1(SCMP_CMP_EQ, TCGETS));
  failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                             SCMP_A1(SCMP_CMP_EQ, TIOCGWINSZ));
  // Threads of this process, never a new process. clone3 passes its flags
  // in memory, which the filter cannot read: it fails as if missing, and
  // glibc falls back on clone.
  failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD,
                                     CLONE_THREAD));
  failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Signals to its own threads (raise, abort); limits read, never set.
  failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                             SCMP_A0(SCMP_CMP_EQ, ownProcess));
  failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                             SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
  if (failed != 0) {
    seccomp_release(filter);
    return nullptr;
  }
  return filter;
}
