#include "save/internal/safe_save.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The temporary file that a fatal signal must take with it. Process-wide
// because a signal handler can reach nothing else: written before the
// handlers are installed, cleared after they are removed.
char temporaryToRemove[PATH_MAX + 16];

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCleanedSignalCount = 3;

void RemoveTemporaryAndDie(int signal) {
  if (temporaryToRemove[0] != '\0') unlink(temporaryToRemove);
  // Then end as the signal would have: default action, raised again (it is
  // blocked inside its own handler, and delivered when this returns).
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

// The signal set-up for the duration of one save; the earlier dispositions
// are restored by Restore().
struct SaveSignals {
  struct sigaction previousXfsz = {};
  struct sigaction previous[kCleanedSignalCount] = {};
  bool installed[kCleanedSignalCount] = {};
  bool xfszSwapped = false;

  void Install() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    xfszSwapped = sigaction(SIGXFSZ, &ignore, &previousXfsz) == 0;
    struct sigaction clean = {};
    clean.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&clean.sa_mask);
    for (int s : kCleanedSignals) sigaddset(&clean.sa_mask, s);
    for (int i = 0; i < kCleanedSignalCount; ++i) {
      // A signal the caller ignores (nohup) stays ignored.
      struct sigaction current = {};
      if (sigaction(kCleanedSignals[i], nullptr, &current) == 0 &&
          current.sa_handler == SIG_IGN)
        continue;
      installed[i] = sigaction(kCleanedSignals[i], &clean, &previous[i]) == 0;
    }
  }

  void Restore() {
    for (int i = 0; i < kCleanedSignalCount; ++i) {
      if (installed[i]) sigaction(kCleanedSignals[i], &previous[i], nullptr);
    }
    if (xfszSwapped) sigaction(SIGXFSZ, &previousXfsz, nullptr);
  }
};

// The permissions open(2) would give a new file made with mode 0666.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Says on standard error "zelvan: cannot <doing><file><rest>: <reason>.",
// allocating nothing.
void SayFailure(const char* doing, const char* file, const char* rest,
                int error) {
  std::fprintf(stderr, "zelvan: cannot %s%s%s: %s.\n", doing, file, rest,
               std::strerror(error));
}

// Says why the temporary file for `path` could not be made, naming the
// directory as a user sees it.
void SayCreateFailure(const char* path, int error) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    SayFailure("create a temporary file in the current directory", "", "", error);
  } else {
    std::fprintf(stderr, "zelvan: cannot create a temporary file in %.*s: %s.\n",
                 slash == path ? 1 : static_cast<int>(slash - path), path,
                 std::strerror(error));
  }
}

}  // namespace

bool SaveAtomically(const char* path,
                    const std::function<bool(int fd)>& write) {
  std::string temporary = std::string(path) + ".XXXXXX";
  if (temporary.size() >= sizeof(temporaryToRemove)) {
    SayCreateFailure(path, ENAMETOOLONG);
    return false;
  }
  // The signals wait while the temporary file is made and the handlers are
  // put in place, so that none can come between the two.
  sigset_t cleaned;
  sigset_t previousMask;
  sigemptyset(&cleaned);
  for (int s : kCleanedSignals) sigaddset(&cleaned, s);
  pthread_sigmask(SIG_BLOCK, &cleaned, &previousMask);
  std::memcpy(temporaryToRemove, temporary.c_str(), temporary.size() + 1);
  const int fd = mkstemp(temporaryToRemove);
  if (fd < 0) {
    SayCreateFailure(path, errno);
    temporaryToRemove[0] = '\0';
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return false;
  }
  temporary = temporaryToRemove;
  SaveSignals signals;
  signals.Install();
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  bool ok = fchmod(fd, CreationMode()) == 0;
  if (!ok) SayFailure("set the permissions of ", temporary.c_str(), "", errno);
  try {
    ok = ok && write(fd);
  } catch (...) {
    ok = false;
  }
  // A file system without fsync (EINVAL) has nothing more to flush.
  if (ok && fsync(fd) != 0 && errno != EINVAL) {
    SayFailure("sync ", temporary.c_str(), " to disk", errno);
    ok = false;
  }
  // The close can report a write error too; it happens in every case.
  if (close(fd) != 0 && ok) {
    SayFailure("close ", temporary.c_str(), "", errno);
    ok = false;
  }
  if (ok && std::rename(temporary.c_str(), path) != 0) {
    const int error = errno;
    std::fprintf(stderr, "zelvan: cannot rename %s to %s: %s.\n",
                 temporary.c_str(), path, std::strerror(error));
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());

  signals.Restore();
  temporaryToRemove[0] = '\0';
  return ok;
}
