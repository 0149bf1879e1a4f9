// The confined worker: the part of a run that reads untrusted bytes, forked
// off and confined before it reads one. The worker keeps the descriptors it
// inherits (the input, the result's temporary file, standard output and
// error), its memory and its threads; it cannot open, create, rename or
// remove a file, run a program, open a socket, signal or trace another
// process, or change its own confinement. The parent, which reads no byte
// of the input, waits for it and acts on how it ended.
#ifndef ZELVAN_CONFINE_WORKER_H_
#define ZELVAN_CONFINE_WORKER_H_

#include <functional>
#include <string>

// What confinement a process holds.
struct Confinement {
  bool noNewPrivileges = false;  // execve can gain no privileges
  bool seccomp = false;          // the system-call filter is in place
  int landlockAbi = 0;           // Landlock's ABI applied; 0: none
  std::string missing;           // why a mechanism is not in place
};

// Confines the calling process for good: no new privileges, Landlock
// (every right of its ABI, with no exception, where the kernel has it),
// then the system-call filter, whose default refuses with EPERM. Call it
// while the process has one thread: threads started later inherit it.
Confinement ConfineThisProcess();

// "seccomp filter, Landlock ABI 6, no new privileges" or what is missing.
std::string DescribeConfinement(const Confinement& confinement);

// How a worker ended.
struct WorkerEnd {
  bool started = false;  // the fork succeeded
  int exitStatus = -1;   // -1 unless it exited
  int signal = 0;        // the signal that ended it, if one did
};

// Forks a worker that confines itself (telling ConfineThisProcess's result
// to `confined`, which runs in the worker), runs `job` and exits with its
// status. The worker dies with the parent. Waits for it (with SIGCHLD at
// its default meanwhile, so that a caller ignoring it loses nothing); a
// signal that ends the parent meanwhile ends the worker too. Once `job` has
// returned in the worker, `whileExiting` runs in the parent while the
// worker exits: it must decide nothing, for the worker may still die
// (or, taken over, lie); only the returned end says how it ended.
WorkerEnd RunConfinedWorker(const std::function<void(const Confinement&)>& confined,
                            const std::function<int()>& job,
                            const std::function<void()>& whileExiting = nullptr);

// Ends the calling process with `status` once its standard streams are
// flushed, without the libraries' exit handlers: in the parent, which never
// ran the image library, they would fault its code back in (some 80 page
// faults a run) only to free memory that the exit frees anyway. Sanitizer
// builds exit normally, so that their checks at exit still run.
[[noreturn]] void EndParent(int status);

#endif  // ZELVAN_CONFINE_WORKER_H_
