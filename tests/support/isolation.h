// Ways for a test to give the tool a directory it cannot write, a file it
// cannot read or a file system that fills up, even when the tests run as
// root, for whom permission bits do not stop anything.
#ifndef ZELVAN_TESTS_ISOLATION_H_
#define ZELVAN_TESTS_ISOLATION_H_

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

// A ChildSetup: the child enters a user namespace of its own in which no
// user is mapped. Root keeps its user id but loses its power over files
// whose owner the namespace does not map, so the mode bits alone decide.
// Anyone else is already bound by them.
inline bool DropPermissionOverride() {
  return geteuid() != 0 || unshare(CLONE_NEWUSER) == 0;
}

// Empty when a child made with DropPermissionOverride is refused
// `unreadable`, a file whose mode lets nobody read it; otherwise why not,
// for a skip message.
inline std::string CheckModeBitsApply(const std::string& unreadable) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!DropPermissionOverride()) _exit(2);
    const int fd = open(unreadable.c_str(), O_RDONLY);
    _exit(fd < 0 && errno == EACCES ? 0 : 3);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return "could not start a probe process";
  if (WEXITSTATUS(status) == 2)
    return "running as root and no user namespace can be made "
           "(unshare(CLONE_NEWUSER) failed), so permission bits cannot be "
           "made to apply";
  if (WEXITSTATUS(status) != 0)
    return "permission bits do not stop reads here even in a user namespace";
  return "";
}

inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// Gives the calling test process a mount namespace of its own, directly as
// root or else inside a user namespace in which it is root, so that what it
// mounts is seen by it and by the tool it starts, and vanishes with it.
// Empty on success, otherwise why not, for a skip message.
inline std::string EnterOwnMountNamespace() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
  } else {
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("not root and unshare(CLONE_NEWUSER | CLONE_NEWNS) "
                         "failed: ") + std::strerror(errno);
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + uid + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + gid + " 1"))
      return "could not map the user into its new user namespace";
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("could not make the mounts private: ") + std::strerror(errno);
  return "";
}

// Mounts a tmpfs with `options` (e.g. "size=64k") on `dir`. Empty on
// success, otherwise why not.
inline std::string MountTmpfs(const std::string& dir, const std::string& options) {
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return "mounting a tmpfs (" + options + ") failed: " + std::strerror(errno);
  return "";
}

// Makes `dir` read-only by mounting it over itself read-only. Empty on
// success, otherwise why not.
inline std::string MountReadOnlyOverItself(const std::string& dir) {
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
            nullptr) != 0)
    return std::string("a read-only bind mount failed: ") + std::strerror(errno);
  return "";
}

#endif  // ZELVAN_TESTS_ISOLATION_H_
