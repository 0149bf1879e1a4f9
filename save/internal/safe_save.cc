#include "save/internal/safe_save.h"

#include "save/turned_tiff.h"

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

}  // namespace

// The signal set-up for the duration of one save; the earlier dispositions
// are restored by Restore().
struct PendingFile::Signals {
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

namespace {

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

// Why the temporary file for `path` could not be made, naming the directory
// as a user sees it.
std::string CreateFailure(const char* path, int error) {
  const char* slash = std::strrchr(path, '/');
  const std::string directory =
      slash == nullptr ? "the current directory"
                       : std::string(path, slash == path ? 1 : slash - path);
  return "zelvan: cannot create a temporary file in " + directory + ": " +
         std::strerror(error) + ".";
}

}  // namespace

PendingFile::PendingFile(const char* path) : path_(path) {
  const std::string temporary = std::string(path) + ".XXXXXX";
  if (temporary.size() >= sizeof(temporaryToRemove)) {
    whyNotMade_ = CreateFailure(path, ENAMETOOLONG);
    return;
  }
  // The signals wait while the temporary file is made and the handlers are
  // put in place, so that none can come between the two.
  sigset_t cleaned;
  sigset_t previousMask;
  sigemptyset(&cleaned);
  for (int s : kCleanedSignals) sigaddset(&cleaned, s);
  pthread_sigmask(SIG_BLOCK, &cleaned, &previousMask);
  std::memcpy(temporaryToRemove, temporary.c_str(), temporary.size() + 1);
  fd_ = mkstemp(temporaryToRemove);
  if (fd_ < 0) {
    whyNotMade_ = CreateFailure(path, errno);
    temporaryToRemove[0] = '\0';
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return;
  }
  signals_ = new Signals;
  signals_->Install();
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  if (fchmod(fd_, CreationMode()) != 0) {
    whyNotMade_ = std::string("zelvan: cannot set the permissions of ") +
                  temporaryToRemove + ": " + std::strerror(errno) + ".";
    close(fd_);
    fd_ = -1;
    unlink(temporaryToRemove);
  }
}

void PendingFile::Sync() {
  if (fd_ < 0 || synced_) return;
  synced_ = true;
  // A file system without fsync (EINVAL) has nothing more to flush.
  syncError_ = fsync(fd_) != 0 && errno != EINVAL ? errno : 0;
}

bool PendingFile::Keep() {
  if (fd_ < 0) return false;
  Sync();
  bool ok = true;
  if (syncError_ != 0) {
    SayFailure("sync ", temporaryToRemove, " to disk", syncError_);
    ok = false;
  }
  // The close can report a write error too; it happens in every case.
  if (close(fd_) != 0 && ok) {
    SayFailure("close ", temporaryToRemove, "", errno);
    ok = false;
  }
  fd_ = -1;
  if (ok && std::rename(temporaryToRemove, path_) != 0) {
    const int error = errno;
    std::fprintf(stderr, "zelvan: cannot rename %s to %s: %s.\n",
                 temporaryToRemove, path_, std::strerror(error));
    ok = false;
  }
  if (!ok) unlink(temporaryToRemove);
  temporaryToRemove[0] = '\0';
  return ok;
}

void PendingFile::SayWhyNotMade() const {
  if (!whyNotMade_.empty()) std::fprintf(stderr, "%s\n", whyNotMade_.c_str());
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(temporaryToRemove);
  }
  if (signals_ != nullptr) {
    signals_->Restore();
    delete signals_;
  }
  temporaryToRemove[0] = '\0';
}

bool SaveAtomically(const char* path,
                    const std::function<bool(int fd)>& write) {
  PendingFile file(path);
  if (file.fd() < 0) {
    file.SayWhyNotMade();
    return false;
  }
  bool ok = false;
  try {
    ok = write(file.fd());
  } catch (...) {
    ok = false;
  }
  return ok && file.Keep();
}
