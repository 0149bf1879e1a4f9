// What a fork costs with and without the image library mapped: the same
// steps as confine_steps' first and last (fork until the child runs, the
// child's exit until the wait returns), timed first in this process as it
// starts, which maps the C and C++ libraries only, then again once it has
// loaded the image library and its dependencies with dlopen. The difference
// is what a worker forked before the library is mapped (and loading it
// itself) would save on every run.
//
// Usage: fork_cost [ROUNDS]  (default 400)
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int CountAreas() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  int areas = 0;
  for (int c; (c = std::fgetc(maps)) != EOF;) areas += c == '\n';
  std::fclose(maps);
  return areas;
}

double Median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times `rounds` forks whose child only stamps the time and exits.
bool TimeForks(const char* name, int rounds, double* stamps) {
  std::vector<double> inParent, untilChild, exitToWait;
  for (int i = 0; i < rounds; ++i) {
    const double before = Now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      stamps[0] = Now();
      stamps[1] = Now();
      _exit(0);
    }
    const double returned = Now();
    int status;
    if (waitpid(pid, &status, 0) != pid) return false;
    const double after = Now();
    inParent.push_back(returned - before);
    untilChild.push_back(stamps[0] - before);
    exitToWait.push_back(after - stamps[1]);
  }
  std::printf("%-26s %3d areas: fork() returns %6.1f us, child runs %6.1f us, "
              "exit until wait ends %6.1f us (medians)\n",
              name, CountAreas(), Median(inParent), Median(untilChild),
              Median(exitToWait));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
  if (rounds < 4) return 2;
  auto* stamps = static_cast<double*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (stamps == MAP_FAILED) return 1;
  if (!TimeForks("C and C++ libraries only", rounds, stamps)) return 1;
  // The Debian library's name, as the tool's link line resolves it.
  if (dlopen("libfreeimage.so.3", RTLD_NOW) == nullptr) {
    std::fprintf(stderr, "fork_cost: %s\n", dlerror());
    return 1;
  }
  if (!TimeForks("image library loaded", rounds, stamps)) return 1;
  return 0;
}
