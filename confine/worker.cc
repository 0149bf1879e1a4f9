#include "confine/worker.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "confine/internal/worker_filter.h"

// Sanitizer builds: their run-time reads /proc and names the executable
// lazily, which the confinement would refuse.
#if defined(__SANITIZE_ADDRESS__)
#define ZELVAN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZELVAN_SANITIZED 1
#endif
#endif
#ifdef ZELVAN_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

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

// The filter the build compiled (confine/internal/worker_filter.cc), with
// this process's id put in. Its default refuses with EPERM.
bool ApplySeccomp(std::string& missing) {
  std::vector<sock_filter> program = BuiltWorkerFilter(static_cast<std::uint32_t>(getpid()));
  sock_fprog filter;
  filter.len = static_cast<unsigned short>(program.size());
  filter.filter = program.data();
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    missing += "the system-call filter could not be loaded (" +
               std::string(std::strerror(errno)) + "); ";
    return false;
  }
  return true;
}

}  // namespace

Confinement ConfineThisProcess() {
  Confinement confinement;
#ifdef ZELVAN_SANITIZED
  // What the sanitizers will need, read while it can be.
  __sanitizer_sandbox_on_notify(nullptr);
#endif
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

void EndParent(int status) {
  std::fflush(nullptr);
#ifdef ZELVAN_SANITIZED
  std::exit(status);
#else
  _exit(status);
#endif
}

WorkerEnd RunConfinedWorker(const std::function<void(const Confinement&)>& confined,
                            const std::function<int()>& job,
                            const std::function<void()>& whileExiting) {
  WorkerEnd end;
  std::fflush(nullptr);
#ifdef ZELVAN_UNCONFINED_FOR_BENCH
  // The benchmarks' baseline: the same work in this process, unconfined.
  Confinement none;
  none.missing = "built unconfined, for the benchmarks";
  confined(none);
  end.started = true;
  end.exitStatus = job();
  std::fflush(nullptr);
  if (whileExiting) whileExiting();
  return end;
#else
  // The worker writes one byte here once its job has returned, so that the
  // parent can go on while the worker's memory is torn down; a worker that
  // ends otherwise closes it unwritten.
  int jobDone[2];
  if (pipe2(jobDone, O_CLOEXEC) != 0) return end;
  // A caller that ignores SIGCHLD would have the worker reaped unseen, and
  // its end lost: the default for as long as the worker runs.
  struct sigaction defaultAction = {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  struct sigaction previousChild = {};
  const bool childSwapped = sigaction(SIGCHLD, &defaultAction, &previousChild) == 0;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    if (childSwapped) sigaction(SIGCHLD, &previousChild, nullptr);
    close(jobDone[0]);
    close(jobDone[1]);
    return end;
  }
  if (pid == 0) {
    // Dies with the parent, whatever ends it; if it has ended already,
    // there is no one to report to.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent)
      _exit(125);
    close(jobDone[0]);
    confined(ConfineThisProcess());
    const int status = job();
    std::fflush(nullptr);
    const char done = 1;
    while (write(jobDone[1], &done, 1) < 0 && errno == EINTR) {
    }
    _exit(status);
  }
  end.started = true;
  close(jobDone[1]);
  char done = 0;
  ssize_t got;
  while ((got = read(jobDone[0], &done, 1)) < 0 && errno == EINTR) {
  }
  close(jobDone[0]);
  // Whatever the worker says, how it ended is only known from the wait.
  if (got == 1 && whileExiting) whileExiting();
  int status = 0;
  int waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (childSwapped) sigaction(SIGCHLD, &previousChild, nullptr);
  if (waited < 0) return end;
  if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
#endif
}
