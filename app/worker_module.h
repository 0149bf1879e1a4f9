// Finding and loading the worker module, zelvan-worker.so (job/), which
// holds the image library: only the confined worker and the message for an
// input that cannot be opened load it, so that the zelvan process forks
// before the library is mapped.
#ifndef ZELVAN_APP_WORKER_MODULE_H_
#define ZELVAN_APP_WORKER_MODULE_H_

#include <string>

#include "job/turn_job.h"

// Loads the module beside the executable (the build tree), else the one
// installed with it (ZELVAN_WORKER_FROM_BINDIR, relative to the executable's
// folder), and returns its entries; nullptr with `why` set when there is
// none, or it does not load, or it is from another build. A build that
// links the job (the benchmarks' unconfined baseline) returns its own.
const TurnJobEntries* LoadTurnJob(std::string& why);

// Prints the one line for a module that did not load, on standard output:
//   The worker module cannot be loaded: <why>.
void SayModuleNotLoaded(const std::string& why);

#endif  // ZELVAN_APP_WORKER_MODULE_H_
