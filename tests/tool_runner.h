// Runs the built zelvan binary in a given working directory and captures
// what it prints.
#ifndef ZELVAN_TESTS_TOOL_RUNNER_H_
#define ZELVAN_TESTS_TOOL_RUNNER_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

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

// Runs ZELVAN_BINARY with `args` (argv[1] onwards) in `workdir`. Standard
// output and error go to files in `captureDir`, so a test can read them
// whole; standard input is /dev/null.
inline ToolRun RunTool(const std::vector<std::string>& args,
                       const std::string& workdir,
                       const std::string& captureDir,
                       const ChildSetup& setup = nullptr) {
  const std::string outPath = captureDir + "/.stdout";
  const std::string errPath = captureDir + "/.stderr";
  std::vector<char*> argv;
  std::string program = ZELVAN_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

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
    execv(argv[0], argv.data());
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

#endif  // ZELVAN_TESTS_TOOL_RUNNER_H_
