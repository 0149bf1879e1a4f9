// zelvan <input_file> <angle>: turns a picture about its centre by an angle
// in degrees and writes the result to filtered.tif in the current directory.
// Every path ends with exit status 0.
#include <FreeImage.h>

#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "app/angle_text.h"
#include "app/thread_count.h"
#include "confine/worker.h"
#include "front/console_text.h"
#include "front/image_io.h"
#include "save/turned_tiff.h"

namespace {

constexpr const char* kOutputFileName = "filtered.tif";

// Threads from ZELVAN_THREADS, else the cores this process may use, with
// what is to be said on standard error about a setting that is not taken.
ThreadChoice ChooseThreads() {
  return ChooseThreadCount(std::getenv("ZELVAN_THREADS"), UsableCores());
}

// `bytes` and `room` in the largest unit that still shows `bytes` above
// `room` (bytes rounded up, room down): "13 MiB" and "12 MiB".
void PrintNeedAndRoom(std::uint64_t bytes, std::uint64_t room,
                      const char* between, const char* after) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  const Unit units[] = {{std::uint64_t{1} << 20, "MiB"},
                        {std::uint64_t{1} << 10, "KiB"},
                        {1, "bytes"}};
  for (const Unit& unit : units) {
    const std::uint64_t need = bytes / unit.size + (bytes % unit.size != 0);
    if (need > room / unit.size || unit.size == 1) {
      std::printf("%" PRIu64 " %s%s%" PRIu64 " %s%s", need, unit.name, between,
                  room / unit.size, unit.name, after);
      return;
    }
  }
}

// Says what went wrong with the save into `output`, the temporary file, if
// anything did. True when the file holds the complete result.
bool ReportSave(const SaveResult& result, const char* angleText,
                const PendingFile& output) {
  if (!result.incomplete.empty()) {
    std::fprintf(stderr, "zelvan: the file written is not complete: %s.\n",
                 result.incomplete.c_str());
  }
  switch (result.outcome) {
    case SaveOutcome::kWritten:
      return true;
    case SaveOutcome::kNoPicture:
      std::fputs("Angle \"", stdout);
      PutShownOnConsole(angleText, stdout);
      std::fputs("\" gives no picture.\n", stdout);
      return false;
    case SaveOutcome::kNoMemory:
      std::printf("Not enough memory to write the %u x %u canvas.\n",
                  result.canvasWidth, result.canvasHeight);
      break;
    case SaveOutcome::kNoRoom:
      std::printf("The %u x %u canvas needs at least ", result.canvasWidth,
                  result.canvasHeight);
      PrintNeedAndRoom(result.room.neededBytes, result.room.roomBytes,
                       result.room.sizeLimit ? ", more than the file size limit of "
                                             : ", more than the ",
                       result.room.sizeLimit ? ".\n" : " free in the current directory.\n");
      break;
    case SaveOutcome::kNotWritten:
      output.SayWhyNotMade();
      break;
    case SaveOutcome::kNoSource:
      break;
  }
  std::printf("File \"%s\" not written.\n", kOutputFileName);
  return false;
}

// Turns the accepted picture of `load` and writes it into `output`, the
// temporary file, the turn starting on the rows already decoded; says what
// went wrong, if anything did. When the own decode fails on the way,
// nothing has been written or said: the library loads the file, and its
// picture is turned instead. True when the file holds the complete result.
bool TurnAndSave(PictureLoad& load, double angle, const char* angleText,
                 const char* path, const PendingFile& output) {
  FIBITMAP* source = load.image();
  const ThreadChoice threads = ChooseThreads();
  SaveOptions options;
  options.threads = threads.count;
  options.showProgress = isatty(STDERR_FILENO) == 1;
  const OpenOutput into{output.fd(), kOutputFileName};
  // A complaint about the setting comes after all that the load says, as
  // when the picture was loaded whole: then the decode ends first.
  const bool streamed = threads.complaint.empty();
  SaveResult result;
  if (streamed) {
    options.waitForRows = [&load](unsigned row) { return load.WaitForRows(row); };
    result = WriteTurnedTiff(source, angle, into, options);
  }
  // Nothing is said before the decode has ended: had it failed, the
  // library's messages come first.
  FIBITMAP* whole = load.Finish();
  if (!streamed || whole != source || result.outcome == SaveOutcome::kNoSource) {
    if (whole == nullptr) return false;
    if (!IsAcceptedImage(whole)) {
      std::printf("%s\n", "Unsupported color mode.");
      ExplainUnsupportedImage(path, whole);
      UnloadPicture(whole);
      return false;
    }
    if (!threads.complaint.empty())
      std::fprintf(stderr, "%s\n", threads.complaint.c_str());
    options.waitForRows = nullptr;
    result = WriteTurnedTiff(whole, angle, into, options);
  }
  const bool written = ReportSave(result, angleText, output);
  UnloadPicture(whole);
  return written;
}

// What the worker tells the parent, in memory both share. Flags are bytes
// that the parent reads as set only when they are 1: the worker, taken
// over, may write anything there, at any time until it has ended.
struct WorkerReport {
  volatile std::uint8_t saveBegun = 0;  // loaded and accepted: the save has begun
  volatile std::uint8_t written = 0;    // the temporary file holds the complete result
};

// Exit statuses of the worker.
constexpr int kWorkerDone = 0;
constexpr int kWorkerStopped = 3;  // the load was stopped, the line printed

// Ends the worker whose reader loops at the end of the input.
void StopWorker() {
  std::fflush(stdout);
  _exit(kWorkerStopped);
}

// The worker's part: everything that reads the input's bytes.
int LoadTurnAndWrite(const char* path, int inputFd, const LoadGuards& guards,
                     double angle, const char* angleText,
                     const PendingFile& output, WorkerReport& report) try {
  // The own decoders use the turn's threads; a setting that is not taken
  // is said later, where it always was.
  LoadOptions loading;
  loading.threads =
      ChooseThreadCount(std::getenv("ZELVAN_THREADS"), UsableCores()).count;
  PictureLoad load(path, inputFd, guards, loading);
  if (load.image() == nullptr) return kWorkerDone;

  // The own decoders give only accepted pictures: one that is not comes
  // from the library, whole.
  if (!IsAcceptedImage(load.image())) {
    std::printf("%s\n", "Unsupported color mode.");
    ExplainUnsupportedImage(path, load.image());
    UnloadPicture(load.Finish());
    return kWorkerDone;
  }

  report.saveBegun = 1;
  report.written = TurnAndSave(load, angle, angleText, path, output) ? 1 : 0;
  return kWorkerDone;
} catch (const std::bad_alloc&) {
  std::printf("Not enough memory.\n");
  std::printf("File \"%s\" not written.\n", kOutputFileName);
  return kWorkerDone;
}

// The input, open as `inputFd`, loaded, turned and written by a confined
// worker into the temporary file, which becomes filtered.tif when the worker
// says it is complete. Says what the worker could not.
void TurnConfined(const char* path, int inputFd, double angle,
                  const char* angleText) {
  LoadGuards guards = CurrentLoadGuards();
  guards.stop = StopWorker;
  const char* reportSetting = std::getenv("ZELVAN_CONFINEMENT_REPORT");
  const bool showConfinement =
      reportSetting != nullptr && std::string(reportSetting) == "1";
  void* shared = mmap(nullptr, sizeof(WorkerReport), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::bad_alloc();
  WorkerReport& report = *new (shared) WorkerReport;
  std::optional<PendingFile> output(std::in_place, kOutputFileName);

  const WorkerEnd end = RunConfinedWorker(
      [&](const Confinement& confinement) {
        if (showConfinement)
          std::fprintf(stderr, "zelvan: confinement: %s\n",
                       DescribeConfinement(confinement).c_str());
        // What it prints stays, in order, however it ends.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
      },
      [&] {
        return LoadTurnAndWrite(path, inputFd, guards, angle, angleText,
                                *output, report);
      },
      // The flush to disk overlaps the worker's exit; the file is kept or
      // removed only once the worker is known to have ended well.
      [&] {
        if (report.written == 1) output->Sync();
      });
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
  } else if (end.exitStatus != kWorkerDone && end.exitStatus != kWorkerStopped) {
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
  // The C library's allocator, process-wide: blocks from 512 KiB up always
  // get mappings of their own. By default the first large block freed
  // raises that threshold, so that a save retried on one thread after
  // running out of memory on several would carve its buffers out of a
  // fragmented heap and need more memory than a first attempt on one
  // thread. (The save lowers it to 128 KiB for its own blocks.)
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  // First of all, so that messages from every later library call reach the
  // console.
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  DropTiffTagLookupNoise();
  if (argc != 3) {
    std::printf("Usage : zelvan <input_file> <angle (double degrees)>\n");
    return 0;
  }

  // The angle first: if reading it runs out of memory, nothing has been
  // loaded or said yet.
  const double angle = ParseAngleText(argv[2]);
  const int input = OpenInputFile(argv[1]);
  if (input < 0) return 0;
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
