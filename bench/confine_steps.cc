// The confined worker's fixed steps, each timed in a fresh fork of this
// process, which maps the image library as the tool does: from fork() until
// the child runs, ConfineThisProcess in the child, and from the child's
// _exit until the parent's wait returns. Prints the median and the quartiles
// of each, in microseconds.
//
// Usage: confine_steps [ROUNDS]  (default 400)
#include <FreeImage.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "confine/worker.h"

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

void PrintQuartiles(const char* name, std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  std::printf("%-22s median %7.1f us  (quartiles %7.1f .. %7.1f)\n", name,
              values[n / 2], values[n / 4], values[3 * n / 4]);
}

}  // namespace

int main(int argc, char** argv) {
  // The library mapped and initialised, as in the tool.
  std::printf("library %s\n", FreeImage_GetVersion());
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
  if (rounds < 4) return 2;
  // Stamps the child leaves: when it ran, when it was confined, when it exits.
  auto* stamps = static_cast<double*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (stamps == MAP_FAILED) return 1;
  std::vector<double> fork, confine, exit;
  bool confined = true;
  for (int i = 0; i < rounds; ++i) {
    const double before = Now();
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      stamps[0] = Now();
      const Confinement c = ConfineThisProcess();
      stamps[1] = Now();
      stamps[3] = c.seccomp && c.noNewPrivileges ? 1 : 0;
      stamps[2] = Now();
      _exit(0);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid) return 1;
    const double after = Now();
    fork.push_back(stamps[0] - before);
    confine.push_back(stamps[1] - stamps[0]);
    exit.push_back(after - stamps[2]);
    confined = confined && stamps[3] == 1;
  }
  PrintQuartiles("fork until child runs", fork);
  PrintQuartiles("ConfineThisProcess", confine);
  PrintQuartiles("exit until wait ends", exit);
  if (!confined) std::printf("(the filter could not be loaded)\n");
  return 0;
}
