// Runs the built zelvan binary in a given working directory and captures
// what it prints.
#ifndef ZELVAN_TESTS_TOOL_RUNNER_H_
#define ZELVAN_TESTS_TOOL_RUNNER_H_

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct ToolRun {
  int exitStatus = -1;  // -1 unless the process exited normally
  int signal = 0;       // the signal that ended it, if one did
  std::string out;      // standard output
  std::string err;      // standard error
};

// A run that takes longer than this has hung; the alarm, which survives the
// exec, ends it with SIGALRM.
constexpr unsigned kToolTimeoutSeconds = 60;

// Set-up done in the child just before the exec, e.g. a resource limit or a
// namespace of its own. Returning false ends the child with status 126.
using ChildSetup = std::function<bool()>;

// The argument vector of ZELVAN_BINARY followed by `args`, for execv and
// posix_spawn: it owns the strings the pointers point into.
class ToolArguments {
 public:
  explicit ToolArguments(const std::vector<std::string>& args)
      : strings_{ZELVAN_BINARY} {
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  ToolArguments(const ToolArguments&) = delete;
  ToolArguments& operator=(const ToolArguments&) = delete;

  const char* Program() const { return strings_[0].c_str(); }
  char* const* Vector() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Runs ZELVAN_BINARY with `args` (argv[1] onwards) in `workdir`. Standard
// output and error go to files in `captureDir`, so a test can read them
// whole; standard input is /dev/null.
inline ToolRun RunTool(const std::vector<std::string>& args,
                       const std::string& workdir,
                       const std::string& captureDir,
                       const ChildSetup& setup = nullptr) {
  const std::string outPath = captureDir + "/.stdout";
  const std::string errPath = captureDir + "/.stderr";
  ToolArguments argv(args);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(workdir.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (setup && !setup()) _exit(126);
    alarm(kToolTimeoutSeconds);
    execv(argv.Program(), argv.Vector());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.out = ReadWholeFile(outPath);
  run.err = ReadWholeFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

// Whether this build (and so the tool built with it) runs under
// AddressSanitizer, which reserves terabytes of address space at start and
// so cannot run under an address-space or data limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

// A ChildSetup: the tool's `resource` (RLIMIT_AS, RLIMIT_DATA, ...) is
// limited to `bytes`.
inline ChildSetup LimitResource(decltype(RLIMIT_AS) resource, rlim_t bytes) {
  return [resource, bytes] {
    const rlimit limit = {bytes, bytes};
    return setrlimit(resource, &limit) == 0;
  };
}

// A ChildSetup: standard output is a pipe whose reading end is closed, and
// SIGPIPE has its default action (death), whatever the test process set.
inline bool StdoutToClosedPipe() {
  int ends[2];
  if (pipe(ends) != 0) return false;
  close(ends[0]);
  if (dup2(ends[1], STDOUT_FILENO) < 0) return false;
  close(ends[1]);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}

// Runs ZELVAN_BINARY with `args` in `workdir` with standard output on a
// pseudo-terminal in raw mode (so the terminal adds no carriage returns)
// and returns what it printed there; standard error goes to a file in
// `captureDir`, standard input is /dev/null.
inline ToolRun RunToolOnTerminal(const std::vector<std::string>& args,
                                 const std::string& workdir,
                                 const std::string& captureDir) {
  const std::string errPath = captureDir + "/.stderr";
  ToolArguments argv(args);

  termios raw = {};
  cfmakeraw(&raw);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || chdir(workdir.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(err, STDERR_FILENO);
    alarm(kToolTimeoutSeconds);
    execv(argv.Program(), argv.Vector());
    _exit(127);
  }
  ToolRun run;
  if (pid < 0) return run;
  // Until the tool's side closes (read then fails with EIO).
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.err = ReadWholeFile(errPath);
  unlink(errPath.c_str());
  return run;
}

#endif  // ZELVAN_TESTS_TOOL_RUNNER_H_
