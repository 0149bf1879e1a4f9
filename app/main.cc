// zelvan <input_file> <angle>: turns a picture about its centre by an angle
// in degrees and writes the result to filtered.tif in the current directory.
// Every path ends with exit status 0.
#include <FreeImage.h>

#include <malloc.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/angle_text.h"
#include "app/thread_count.h"
#include "front/console_text.h"
#include "front/image_io.h"
#include "save/turned_tiff.h"

namespace {

constexpr const char* kOutputFileName = "filtered.tif";

// Threads from ZELVAN_THREADS, else the cores this process may use; a
// setting that is not taken is said on standard error.
SaveOptions ChooseSaveOptions() {
  SaveOptions options;
  const ThreadChoice threads =
      ChooseThreadCount(std::getenv("ZELVAN_THREADS"), UsableCores());
  if (!threads.complaint.empty())
    std::fprintf(stderr, "%s\n", threads.complaint.c_str());
  options.threads = threads.count;
  options.showProgress = isatty(STDERR_FILENO) == 1;
  return options;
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

// Turns the accepted `source` and saves it; says what went wrong, if
// anything did. The earlier filtered.tif, if any, is replaced only by a
// complete one.
void TurnAndSave(FIBITMAP* source, double angle, const char* angleText) {
  const SaveResult result =
      SaveTurnedTiff(source, angle, kOutputFileName, ChooseSaveOptions());
  if (!result.incomplete.empty()) {
    std::fprintf(stderr, "zelvan: the file written is not complete: %s.\n",
                 result.incomplete.c_str());
  }
  switch (result.outcome) {
    case SaveOutcome::kWritten:
      return;
    case SaveOutcome::kNoPicture:
      std::fputs("Angle \"", stdout);
      PutShownOnConsole(angleText, stdout);
      std::fputs("\" gives no picture.\n", stdout);
      return;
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
      break;
  }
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
  // thread. (Below 512 KiB, the encoder's 144 KiB table, mapped afresh for
  // every band, would cost a tenth of the save's time.)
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
  FIBITMAP* source = LoadAnyImage(argv[1], 0);
  if (source == nullptr) return 0;

  if (!IsAcceptedImage(source)) {
    std::printf("%s\n", "Unsupported color mode.");
    ExplainUnsupportedImage(argv[1], source);
    FreeImage_Unload(source);
    return 0;
  }

  TurnAndSave(source, angle, argv[2]);
  FreeImage_Unload(source);
  return 0;
} catch (const std::bad_alloc&) {
  // Memory ran out somewhere (the angle text, the library, the save): say
  // so, and that there is no result, and still end with status 0. What the
  // process holds goes with it.
  std::printf("Not enough memory.\n");
  std::printf("File \"%s\" not written.\n", kOutputFileName);
  return 0;
}
