// zelvan <input_file> <angle>: turns a picture about its centre by an angle
// in degrees and writes the result to filtered.tif in the current directory.
// Every path ends with exit status 0.
//
// This process opens the input, makes the temporary file, forks the
// confined worker and keeps or removes the file by how the worker ended; it
// never maps the image library, which only the worker loads, with the job,
// from the worker module (app/worker_module.h), so that the fork copies a
// small process.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "app/angle_text.h"
#include "app/thread_count.h"
#include "app/worker_module.h"
#include "confine/worker.h"
#include "front/console_text.h"
#include "front/input_file.h"
#include "job/turn_job.h"
#include "save/turned_tiff.h"

namespace {

constexpr const char* kOutputFileName = "filtered.tif";

// The worker's exit status when the module did not load, the line printed.
constexpr int kWorkerWithoutModule = 4;

// Closes `fd` unless it is -1, and sets it to -1.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads or writes all `size` bytes at `data` on `fd`; false if it cannot.
bool ReadWhole(int fd, void* data, std::size_t size) {
  if (fd < 0) return false;
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteWhole(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// For an input that cannot be opened: the library's message comes from the
// module, loaded here since no worker will run.
void ReportCannotOpenThroughModule(const char* path) {
  std::string why;
  const TurnJobEntries* entries = LoadTurnJob(why);
  if (entries == nullptr) {
    SayModuleNotLoaded(why);
    return;
  }
  entries->reportCannotOpen(path);
}

// The input, open as `inputFd`, loaded, turned and written by a confined
// worker into the temporary file, which becomes filtered.tif when the worker
// says it is complete. Says what the worker could not.
void TurnConfined(const char* path, int inputFd, double angle,
                  const char* angleText) {
  const char* reportSetting = std::getenv("ZELVAN_CONFINEMENT_REPORT");
  const bool showConfinement =
      reportSetting != nullptr && std::string(reportSetting) == "1";
  void* shared = mmap(nullptr, sizeof(WorkerReport), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::bad_alloc();
  WorkerReport& report = *new (shared) WorkerReport;
  std::optional<PendingFile> output(std::in_place, kOutputFileName);
  const ThreadChoice threads =
      ChooseThreadCount(std::getenv("ZELVAN_THREADS"), UsableCores());

  TurnJob job;
  job.path = path;
  job.inputFd = inputFd;
  job.angle = angle;
  job.angleText = angleText;
  job.outputName = kOutputFileName;
  job.outputFd = output->fd();
  job.whyOutputNotMade = output->whyNotMade().c_str();
  job.threads = threads.count;
  job.threadComplaint = threads.complaint.c_str();
  job.report = &report;
  const TurnJobEntries* entries = nullptr;
  std::string whyNoModule;
  // The system's and the cgroups' memory figures, read here while the
  // worker loads the module, reach it through this pipe.
  int roomPipe[2] = {-1, -1};
  if (pipe2(roomPipe, O_CLOEXEC) != 0) roomPipe[0] = roomPipe[1] = -1;

  WorkerSteps steps;
  // The module loads, and the library with it, while files still open.
  steps.beforeConfining = [&] {
    entries = LoadTurnJob(whyNoModule);
    if (entries == nullptr) return;
    CloseIfOpen(roomPipe[1]);
    if (!ReadWhole(roomPipe[0], &job.sharedMemoryRoom, sizeof job.sharedMemoryRoom))
      job.sharedMemoryRoom = SharedMemoryRoom();
    CloseIfOpen(roomPipe[0]);
    entries->prepare(&job);
  };
  steps.confined = [&](const Confinement& confinement) {
    if (showConfinement)
      std::fprintf(stderr, "zelvan: confinement: %s\n",
                   DescribeConfinement(confinement).c_str());
    // What it prints stays, in order, however it ends.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  };
  steps.job = [&] {
    if (entries == nullptr) {
      SayModuleNotLoaded(whyNoModule);
      return kWorkerWithoutModule;
    }
    return entries->run(&job);
  };
  steps.whileStarting = [&] {
    const std::uint64_t room = SharedMemoryRoom();
    if (roomPipe[1] >= 0) WriteWhole(roomPipe[1], &room, sizeof room);
    CloseIfOpen(roomPipe[1]);
  };
  // The flush to disk overlaps the worker's exit; the file is kept or
  // removed only once the worker is known to have ended well.
  steps.whileExiting = [&] {
    if (report.written == 1) output->Sync();
  };
  const WorkerEnd end = RunConfinedWorker(steps);
  CloseIfOpen(roomPipe[0]);
  CloseIfOpen(roomPipe[1]);
  close(inputFd);
  const bool saveBegun = report.saveBegun == 1;
  const bool written = report.written == 1;
  munmap(shared, sizeof(WorkerReport));
  if (!end.started) throw std::bad_alloc();

  if (end.signal == SIGINT || end.signal == SIGTERM || end.signal == SIGHUP) {
    // Sent to the worker alone: the process ends as that signal would.
    output.reset();
    std::signal(end.signal, SIG_DFL);
    std::raise(end.signal);
  }
  if (end.signal != 0) {
    std::fputs("File \"", stdout);
    PutShownOnConsole(path, stdout);
    const char* name = sigabbrev_np(end.signal);
    std::printf("\" crashed the image library's reader (SIG%s).\n",
                name != nullptr ? name : std::to_string(end.signal).c_str());
  } else if (end.exitStatus != kWorkerDone && end.exitStatus != kWorkerStopped &&
             end.exitStatus != kWorkerWithoutModule) {
    std::fputs("File \"", stdout);
    PutShownOnConsole(path, stdout);
    std::printf("\" made the image library's reader exit (status %d).\n",
                end.exitStatus);
  } else if (written && end.exitStatus == kWorkerDone) {
    if (!output->Keep())
      std::printf("File \"%s\" not written.\n", kOutputFileName);
    return;
  } else {
    return;
  }
  if (saveBegun)
    std::printf("File \"%s\" not written.\n", kOutputFileName);
}

}  // namespace

int main(int argc, char** argv) try {
  // Output to a closed pipe is dropped rather than ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The C library's allocator, process-wide (the worker inherits it):
  // blocks from 512 KiB up always get mappings of their own. By default the
  // first large block freed raises that threshold, so that a save retried
  // on one thread after running out of memory on several would carve its
  // buffers out of a fragmented heap and need more memory than a first
  // attempt on one thread. (The save lowers it to 128 KiB for its own
  // blocks.)
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  if (argc != 3) {
    std::printf("Usage : zelvan <input_file> <angle (double degrees)>\n");
    return 0;
  }

  // The angle first: if reading it runs out of memory, nothing has been
  // loaded or said yet.
  const double angle = ParseAngleText(argv[2]);
  const int input = OpenInputFile(argv[1], ReportCannotOpenThroughModule);
  if (input < 0) EndParent(0);
  TurnConfined(argv[1], input, angle, argv[2]);
  EndParent(0);
} catch (const std::bad_alloc&) {
  // Memory ran out somewhere (the angle text, the library, the save): say
  // so, and that there is no result, and still end with status 0. What the
  // process holds goes with it.
  std::printf("Not enough memory.\n");
  std::printf("File \"%s\" not written.\n", kOutputFileName);
  return 0;
}
