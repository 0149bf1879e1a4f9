#include "confine/worker.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Every file-system right Landlock knows, by ABI version: a right the
// running kernel does not know must not be asked for.
std::uint64_t FileSystemRights(int abi) {
  std::uint64_t rights =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
      LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
      LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
      LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
      LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= 1ull << 13;  // LANDLOCK_ACCESS_FS_REFER
  // Truncation and device ioctls (ABI 3 and 5) are checked when a file is
  // opened, so the descriptors opened before stay usable.
  if (abi >= 3) rights |= 1ull << 14;  // LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 5) rights |= 1ull << 15;  // LANDLOCK_ACCESS_FS_IOCTL_DEV
  return rights;
}

// The ruleset attribute of the newest ABI (6): file-system rights, TCP
// bind and connect (ABI 4), abstract sockets and signals (ABI 6). The
// kernel takes the leading part it knows, by the size given.
struct RulesetAttributes {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

// Applies Landlock with nothing allowed: no path can be opened, made or
// removed, no TCP port bound or connected, no abstract socket reached, no
// process outside the domain signalled. Returns the ABI applied, 0 when
// the kernel has none or refuses.
int ApplyLandlock(std::string& missing) {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0,
                           LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    missing += errno == EOPNOTSUPP ? "Landlock is disabled in this kernel; "
                                   : "this kernel has no Landlock; ";
    return 0;
  }
  RulesetAttributes attributes = {};
  attributes.handledAccessFs = FileSystemRights(static_cast<int>(abi));
  std::size_t size = sizeof(std::uint64_t);
  if (abi >= 4) {
    attributes.handledAccessNet = 3;  // BIND_TCP | CONNECT_TCP
    size = 2 * sizeof(std::uint64_t);
  }
  if (abi >= 6) {
    attributes.scoped = 3;  // ABSTRACT_UNIX_SOCKET | SIGNAL
    size = 3 * sizeof(std::uint64_t);
  }
  const int ruleset = static_cast<int>(
      syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  if (ruleset < 0) {
    missing += "Landlock refused the ruleset; ";
    return 0;
  }
  const long applied = syscall(SYS_landlock_restrict_self, ruleset, 0);
  close(ruleset);
  if (applied != 0) {
    missing += "Landlock could not be applied; ";
    return 0;
  }
  return static_cast<int>(abi);
}

// The calls that decoding, turning and writing into open descriptors need,
// with glibc's threads and allocator; everything else fails with EPERM.
// Left out on purpose, among others: open, openat, creat, rename*, unlink*,
// link*, mkdir*, execve*, socket, connect, kill, ptrace, prctl, seccomp,
// fork-style clone.
bool ApplySeccomp(std::string& missing) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) {
    missing += "no memory for the system-call filter; ";
    return false;
  }
  int failed = 0;
  const auto allow = [&](int call) {
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  };
  for (int call :
       {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev),
        SCMP_SYS(pread64), SCMP_SYS(pwrite64), SCMP_SYS(lseek),
        SCMP_SYS(fstat), SCMP_SYS(ftruncate), SCMP_SYS(fsync),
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
        SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(uname)})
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
                             SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid())));
  failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                             SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
  if (failed == 0) failed = seccomp_load(filter);
  seccomp_release(filter);
  if (failed != 0) {
    missing += "the system-call filter could not be loaded (" +
               std::string(std::strerror(-failed)) + "); ";
    return false;
  }
  return true;
}

}  // namespace

Confinement ConfineThisProcess() {
  Confinement confinement;
  // Both Landlock and an unprivileged filter require it.
  confinement.noNewPrivileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  if (!confinement.noNewPrivileges) confinement.missing += "no_new_privs refused; ";
  confinement.landlockAbi = ApplyLandlock(confinement.missing);
  confinement.seccomp = ApplySeccomp(confinement.missing);
  if (confinement.missing.size() >= 2)
    confinement.missing.resize(confinement.missing.size() - 2);
  return confinement;
}

std::string DescribeConfinement(const Confinement& confinement) {
  std::string text;
  if (confinement.seccomp) text += "seccomp filter, ";
  if (confinement.landlockAbi > 0)
    text += "Landlock ABI " + std::to_string(confinement.landlockAbi) + ", ";
  if (confinement.noNewPrivileges) text += "no new privileges, ";
  text = text.empty() ? "none" : text.substr(0, text.size() - 2);
  if (!confinement.missing.empty()) text += "; missing: " + confinement.missing;
  return text;
}

WorkerEnd RunConfinedWorker(const std::function<void(const Confinement&)>& confined,
                            const std::function<int()>& job) {
  WorkerEnd end;
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return end;
  if (pid == 0) {
    // Dies with the parent, whatever ends it; if it has ended already,
    // there is no one to report to.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent)
      _exit(125);
    confined(ConfineThisProcess());
    const int status = job();
    std::fflush(nullptr);
    _exit(status);
  }
  end.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return end;
  }
  if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}
