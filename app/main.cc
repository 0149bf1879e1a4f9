// zelvan <input_file> <angle>: turns a picture about its centre by an angle
// in degrees and writes the result to filtered.tif in the current directory.
// Every path ends with exit status 0.
#include <FreeImage.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "angle_text.h"
#include "console_text.h"
#include "image_io.h"
#include "thread_count.h"
#include "tiff_noise.h"
#include "turned_tiff.h"

namespace {

constexpr const char* kOutputFileName = "filtered.tif";

// Threads from ZELVAN_THREADS, else the cores this process may use; a
// setting that is not taken is said on standard error.
TurnSchedule ChooseSchedule() {
  TurnSchedule schedule;
  std::string complaint;
  schedule.threads =
      ChooseThreadCount(std::getenv("ZELVAN_THREADS"), UsableCores(), complaint);
  if (!complaint.empty()) std::fprintf(stderr, "%s\n", complaint.c_str());
  schedule.showProgress = isatty(STDERR_FILENO) == 1;
  return schedule;
}

// Turns the accepted `source` and saves it; says what went wrong, if
// anything did.
void TurnAndSave(FIBITMAP* source, double angle, const char* angleText) {
  // The earlier filtered.tif, if any, is replaced only by a complete one.
  if (FreeImage_GetFIFFromFilename(kOutputFileName) == FIF_UNKNOWN) return;
  const TurnResult result =
      TurnIntoTiff(source, angle, kOutputFileName, ChooseSchedule());
  switch (result.outcome) {
    case TurnOutcome::kWritten:
      return;
    case TurnOutcome::kNoPicture:
      std::fputs("Angle \"", stdout);
      PutShownOnConsole(angleText, stdout);
      std::fputs("\" gives no picture.\n", stdout);
      return;
    case TurnOutcome::kNoMemory:
      std::printf("Not enough memory to write the %u x %u canvas.\n",
                  result.canvasWidth, result.canvasHeight);
      break;
    case TurnOutcome::kNotWritten:
      break;
  }
  std::printf("File \"%s\" not written.\n", kOutputFileName);
}

}  // namespace

int main(int argc, char** argv) try {
  // Output to a closed pipe is dropped rather than ending the process.
  std::signal(SIGPIPE, SIG_IGN);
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
