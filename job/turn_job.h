// The worker's job: everything of a run that reads the input's bytes
// (load, turn, write into the temporary file's descriptor) and all it says.
// It is built into the worker module, zelvan-worker.so, which the confined
// worker loads before it confines itself, so that the zelvan process, which
// forks the worker, never maps the image library and its dependencies. The
// one symbol the module exports, kTurnJobSymbol, is a TurnJobEntries.
#ifndef ZELVAN_JOB_TURN_JOB_H_
#define ZELVAN_JOB_TURN_JOB_H_

#include <cstdint>

// What the worker tells the parent, in memory both share. Flags are bytes
// that the parent reads as set only when they are 1: the worker, taken
// over, may write anything there, at any time until it has ended.
struct WorkerReport {
  volatile std::uint8_t saveBegun = 0;  // loaded and accepted: the save has begun
  volatile std::uint8_t written = 0;    // the temporary file holds the complete result
};

// One turn, as the parent hands it over.
struct TurnJob {
  const char* path = nullptr;       // the input's name, only shown
  int inputFd = -1;                 // the input, open (from OpenInputFile)
  double angle = 0;                 // degrees
  const char* angleText = nullptr;  // as given
  const char* outputName = nullptr;     // "filtered.tif", only shown
  int outputFd = -1;                    // the temporary file; -1: not made
  const char* whyOutputNotMade = "";    // PendingFile::whyNotMade()
  unsigned threads = 1;                 // ZELVAN_THREADS as taken
  const char* threadComplaint = "";     // why it was not, if it was not
  WorkerReport* report = nullptr;
  // SharedMemoryRoom of front/input_file.h, read by the parent.
  std::uint64_t sharedMemoryRoom = 0;
  std::uint64_t usableBytes = 0;  // set by TurnJobEntries::prepare
};

// Exit statuses of the worker.
constexpr int kWorkerDone = 0;
constexpr int kWorkerStopped = 3;  // the load was stopped, the line printed

// The job's entry points. `version` is kTurnJobVersion, so that a module
// from another build is told apart.
struct TurnJobEntries {
  unsigned version;
  // Before the worker confines itself: the library's message callback and
  // libtiff's handlers installed, the memory the process may use (the
  // smaller of `sharedMemoryRoom` and its own limits' room, from /proc)
  // set in `job`.
  void (*prepare)(TurnJob* job);
  // Loads, turns and writes, and says what went wrong; returns the
  // worker's exit status (kWorkerDone), or ends the process with
  // kWorkerStopped when the library's reader loops at the end of the file.
  int (*run)(const TurnJob* job);
  // ReportCannotOpen of front/image_io.h, the message callback installed
  // first.
  void (*reportCannotOpen)(const char* path);
};

constexpr unsigned kTurnJobVersion = 1;
constexpr const char* kTurnJobSymbol = "zelvan_turn_job";

// The entries, for a program linked with the job itself.
const TurnJobEntries& LinkedTurnJob();

#endif  // ZELVAN_JOB_TURN_JOB_H_
