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

// Says what went wrong with the save, if anything did.
void ReportSave(const SaveResult& result, const char* angleText) {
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
    case SaveOutcome::kNotWritten:
    case SaveOutcome::kNoSource:
      break;
  }
  std::printf("File \"%s\" not written.\n", kOutputFileName);
}

// Turns the accepted picture of `load` and saves it, the turn starting on
// the rows already decoded; says what went wrong, if anything did. The
// earlier filtered.tif, if any, is replaced only by a complete one. When
// the own decode fails on the way, nothing has been written or said: the
// library loads the file, and its picture is turned instead.
void TurnAndSave(PictureLoad& load, double angle, const char* angleText) {
  FIBITMAP* source = load.image();
  SaveOptions options = ChooseSaveOptions();
  options.waitForRows = [&load](unsigned row) { return load.WaitForRows(row); };
  SaveResult result = SaveTurnedTiff(source, angle, kOutputFileName, options);
  // Nothing is said before the decode has ended: had it failed, the
  // library's messages come first.
  FIBITMAP* whole = load.Finish();
  if (whole != source || result.outcome == SaveOutcome::kNoSource) {
    if (whole == nullptr) return;
    if (!IsAcceptedImage(whole)) {
      std::printf("%s\n", "Unsupported color mode.");
      FreeImage_Unload(whole);
      return;
    }
    options.waitForRows = nullptr;
    result = SaveTurnedTiff(whole, angle, kOutputFileName, options);
  }
  ReportSave(result, angleText);
  FreeImage_Unload(whole);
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
  // The decoders use the turn's threads; a setting that is not taken is
  // said later, where it always was.
  LoadOptions loading;
  loading.threads =
      ChooseThreadCount(std::getenv("ZELVAN_THREADS"), UsableCores()).count;
  PictureLoad load(argv[1], loading);
  if (load.image() == nullptr) return 0;

  // The own decoders give only accepted pictures: one that is not comes
  // from the library, whole.
  if (!IsAcceptedImage(load.image())) {
    std::printf("%s\n", "Unsupported color mode.");
    FreeImage_Unload(load.Finish());
    return 0;
  }

  TurnAndSave(load, angle, argv[2]);
  return 0;
} catch (const std::bad_alloc&) {
  // Memory ran out somewhere (the angle text, the library, the save): say
  // so, and that there is no result, and still end with status 0. What the
  // process holds goes with it.
  std::printf("Not enough memory.\n");
  std::printf("File \"%s\" not written.\n", kOutputFileName);
  return 0;
}
