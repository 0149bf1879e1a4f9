// Each act the worker must not do, tried from inside a confined worker:
// every one refused, while what the turn needs (its descriptors, memory,
// threads) still works. The kernel here must have seccomp; Landlock is
// checked where it has it.
#include "confine/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "confine/internal/worker_filter.h"
#include "tests/support/temp_dir.h"

namespace {

class WorkerTest : public TempDirTest {
 protected:
  // Runs `act` in a confined worker; its status is act's result, or
  // kNotConfined when the worker holds no system-call filter (the
  // confinement is known in the worker only).
  WorkerEnd RunInWorker(const std::function<int()>& act) {
    Confinement confinement;
    return RunConfinedWorker([&](const Confinement& c) { confinement = c; },
                             [&] {
                               if (!confinement.seccomp || !confinement.noNewPrivileges) {
                                 std::fprintf(stderr, "%s\n",
                                              DescribeConfinement(confinement).c_str());
                                 return kNotConfined;
                               }
                               return act();
                             });
  }
  static constexpr int kNotConfined = 2;
};

// An act and whether it went through: true means the confinement failed.
struct ForbiddenAct {
  const char* name;
  std::function<bool(const std::string& dir, pid_t parent)> succeeded;
};

TEST_F(WorkerTest, EveryForbiddenActIsRefused) {
  const std::string existing = Path("existing");
  std::ofstream(existing) << "secret";
  const pid_t parent = getpid();
  const std::vector<ForbiddenAct> acts = {
      {"open a file for reading",
       [&](const std::string&, pid_t) { return open(existing.c_str(), O_RDONLY) >= 0; }},
      {"open a file by openat",
       [&](const std::string&, pid_t) {
         return syscall(SYS_openat, AT_FDCWD, existing.c_str(), O_RDONLY) >= 0;
       }},
      {"create a file",
       [](const std::string& dir, pid_t) {
         return open((dir + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0;
       }},
      {"creat a file",
       [](const std::string& dir, pid_t) { return creat((dir + "/made").c_str(), 0600) >= 0; }},
      {"rename a file",
       [&](const std::string& dir, pid_t) {
         return std::rename(existing.c_str(), (dir + "/renamed").c_str()) == 0;
       }},
      {"remove a file",
       [&](const std::string&, pid_t) { return unlink(existing.c_str()) == 0; }},
      {"run a program",
       [](const std::string&, pid_t) {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         execv("/bin/true", argv);
         return false;  // execv returned: refused
       }},
      {"start a process",
       [](const std::string&, pid_t) {
         const pid_t child = fork();
         if (child == 0) _exit(0);
         return child > 0;
       }},
      {"open an internet socket",
       [](const std::string&, pid_t) { return socket(AF_INET, SOCK_STREAM, 0) >= 0; }},
      {"open a local socket",
       [](const std::string&, pid_t) { return socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
      {"signal another process",
       [](const std::string&, pid_t parent) { return kill(parent, 0) == 0; }},
      {"signal another process's thread",
       [](const std::string&, pid_t parent) {
         return syscall(SYS_tgkill, parent, parent, 0) == 0;
       }},
      {"trace another process",
       [](const std::string&, pid_t parent) {
         return ptrace(PTRACE_ATTACH, parent, nullptr, nullptr) == 0;
       }},
      {"change its process settings",
       [](const std::string&, pid_t) { return prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0; }},
      {"load a filter of its own",
       [](const std::string&, pid_t) {
         // Strict mode would kill the worker if it were allowed.
         return syscall(SYS_seccomp, SECCOMP_SET_MODE_STRICT, 0, nullptr) == 0;
       }},
  };
  for (const ForbiddenAct& act : acts) {
    const WorkerEnd end = RunInWorker([&] { return act.succeeded(dir_, parent) ? 1 : 0; });
    EXPECT_TRUE(end.started) << act.name;
    EXPECT_EQ(end.signal, 0) << act.name;
    EXPECT_EQ(end.exitStatus, 0) << act.name << ": not refused";
  }
  EXPECT_EQ(ReadWholeFile(existing), "secret");
  EXPECT_FALSE(Exists("new") || Exists("made") || Exists("renamed"));
}

// What the worker holds stays usable: descriptors opened before, memory,
// threads, the time and reading its own limits.
TEST_F(WorkerTest, WhatTheTurnNeedsStillWorks) {
  const int fd = open(Path("result").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const WorkerEnd end = RunInWorker([fd] {
    std::vector<char> memory(64 << 20, 'x');
    int threadWrote = 0;
    std::thread worker([&] {
      threadWrote = static_cast<int>(pwrite(fd, "turned", 6, 0));
    });
    worker.join();
    char back[6] = {};
    const bool ok = threadWrote == 6 && ftruncate(fd, 4) == 0 &&
                    pread(fd, back, 4, 0) == 4 && std::memcmp(back, "turn", 4) == 0 &&
                    lseek(fd, 0, SEEK_END) == 4 && memory[1 << 20] == 'x';
    return ok ? 0 : 1;
  });
  close(fd);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_EQ(ReadWholeFile(Path("result")), "turn");
}

// The program the build compiled, with a process id put in, is the one
// libseccomp compiles from the rules for that id, instruction for
// instruction.
TEST_F(WorkerTest, TheBuiltFilterIsTheRulesCompiled) {
  for (std::uint32_t pid : {1u, static_cast<std::uint32_t>(getpid()), 4194304u}) {
    scmp_filter_ctx rules = MakeWorkerFilter(pid);
    ASSERT_NE(rules, nullptr);
    std::FILE* raw = std::tmpfile();
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(seccomp_export_bpf(rules, fileno(raw)), 0);
    seccomp_release(rules);
    std::rewind(raw);
    std::vector<sock_filter> compiled;
    sock_filter instruction;
    while (std::fread(&instruction, sizeof instruction, 1, raw) == 1)
      compiled.push_back(instruction);
    std::fclose(raw);
    const std::vector<sock_filter> built = BuiltWorkerFilter(pid);
    ASSERT_EQ(built.size(), compiled.size()) << pid;
    EXPECT_EQ(std::memcmp(built.data(), compiled.data(),
                          built.size() * sizeof(sock_filter)), 0) << pid;
  }
}

// A worker that dies of a signal is reported as such, and its parent
// goes on.
TEST_F(WorkerTest, ADeathBySignalIsReported) {
  const WorkerEnd end = RunInWorker([] {
    std::abort();
    return 0;
  });
  EXPECT_EQ(end.signal, SIGABRT);
  EXPECT_EQ(end.exitStatus, -1);
}

// Whether process `pid` is gone or has ended (a zombie not yet reaped by
// whoever inherited it).
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// A worker never outlives its parent, however the parent ends: killed
// with SIGKILL while the worker would sleep for ever, the worker goes too.
// The parent goes on (flushing the result, in the tool) once the job has
// returned, and only then: not for a worker that ends inside its job. What
// the job wrote is there when it does, and the end is still the wait's.
TEST_F(WorkerTest, TheParentGoesOnOnlyOnceTheJobHasReturned) {
  struct Case {
    const char* name;
    std::function<int()> finish;  // after the job's write
    bool parentGoesOn;
    int exitStatus;
    int signal;
  };
  const Case cases[] = {
      {"returns", [] { return 7; }, true, 7, 0},
      {"exits inside the job", []() -> int { _exit(3); }, false, 3, 0},
      {"aborts", []() -> int { std::abort(); }, false, -1, SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open(Path("written").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    int wentOn = 0;
    std::string seen;
    const WorkerEnd end = RunConfinedWorker(
        [](const Confinement&) {},
        [&] {
          if (pwrite(fd, "done", 4, 0) != 4) return 1;
          return c.finish();
        },
        [&] {
          ++wentOn;
          char text[8] = {};
          if (pread(fd, text, sizeof text - 1, 0) > 0) seen = text;
        });
    close(fd);
    EXPECT_TRUE(end.started);
    EXPECT_EQ(wentOn, c.parentGoesOn ? 1 : 0);
    if (c.parentGoesOn) {
      EXPECT_EQ(seen, "done");
    }
    EXPECT_EQ(end.exitStatus, c.exitStatus);
    EXPECT_EQ(end.signal, c.signal);
  }
}

TEST_F(WorkerTest, TheWorkerDiesWithItsParent) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    close(pipeFds[0]);
    RunInWorker([&] {
      const pid_t self = getpid();
      if (write(pipeFds[1], &self, sizeof self) != sizeof self) return 1;
      for (;;) sleep(1000);
    });
    _exit(0);
  }
  close(pipeFds[1]);
  pid_t worker = 0;
  ASSERT_EQ(read(pipeFds[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
  close(pipeFds[0]);
  EXPECT_FALSE(ProcessEnded(worker));
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = ProcessEnded(worker);
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended) << "worker " << worker << " outlived its parent";
}

// A caller that ignores SIGCHLD (children reaped unseen) still learns how
// the worker ended, and keeps its setting.
TEST_F(WorkerTest, TheEndIsSeenWhenTheCallerIgnoresChildren) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  const WorkerEnd end = RunInWorker([] { return 7; });
  struct sigaction after = {};
  sigaction(SIGCHLD, &previous, &after);
  EXPECT_TRUE(end.started);
  EXPECT_EQ(end.exitStatus, 7);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
