// How many threads the save may use.
#ifndef ZELVAN_APP_THREAD_COUNT_H_
#define ZELVAN_APP_THREAD_COUNT_H_

#include <string>

// The largest number of threads ZELVAN_THREADS may ask for.
constexpr unsigned kMostThreads = 1024;

// The cores this process may run on (its CPU affinity), at least 1.
unsigned UsableCores();

// How many threads to use, and why a setting was not taken.
struct ThreadChoice {
  unsigned count = 1;
  std::string complaint;  // empty when the setting was taken, or absent
};

// The number of threads for a setting of ZELVAN_THREADS: `setting` (null
// when the variable is not set) if it is a whole number from 1 to
// kMostThreads, optionally surrounded by blanks; otherwise `cores`, with a
// complaint that says why the setting was not taken.
ThreadChoice ChooseThreadCount(const char* setting, unsigned cores);

#endif  // ZELVAN_APP_THREAD_COUNT_H_
