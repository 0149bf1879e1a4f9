/*
 * Works out a thread count: the core count, from the affinity mask where it can be read, is the
 * fallback that a well-formed setting replaces.
 */
#include "app/thread_count.h"

#include <sched.h>

#include <thread>

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the mask cannot be read, as when the kernel's is larger than cpu_set_t; the
  // standard library may answer 0 for unknown.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

ThreadChoice ChooseThreadCount(const char* setting, unsigned cores) {
  ThreadChoice choice;
  choice.count = cores;
  if (setting == nullptr) return choice;
  const char* p = setting;
  while (*p == ' ' || *p == '\t') ++p;
  unsigned long value = 0;
  bool digits = false;
  // Stopping once the value passes the limit prevents overflow: "99999" stops at 9999, which is
  // refused below.
  while (*p >= '0' && *p <= '9' && value <= kMostThreads) {
    value = value * 10 + static_cast<unsigned long>(*p++ - '0');
    digits = true;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (digits && *p == '\0' && value >= 1 && value <= kMostThreads) {
    choice.count = static_cast<unsigned>(value);
    return choice;
  }
  choice.complaint = "zelvan: ZELVAN_THREADS must be a whole number from 1 to " +
              std::to_string(kMostThreads) + "; using " +
              std::to_string(cores) + (cores == 1 ? " thread" : " threads") +
              ", the cores this process may use.";
  return choice;
}
