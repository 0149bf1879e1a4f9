// zelvan <input_file> <angle>: turns a picture about its centre by an angle
// in degrees and writes the result to filtered.tif in the current directory.
// Every path ends with exit status 0.
#include <FreeImage.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "angle_text.h"
#include "bilinear_rotation.h"
#include "image_io.h"
#include "safe_save.h"

namespace {

constexpr const char* kOutputFileName = "filtered.tif";

}  // namespace

int main(int argc, char** argv) try {
  // Output to a closed pipe is dropped rather than ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // First of all, so that messages from every later library call reach the
  // console.
  FreeImage_SetOutputMessage(ReportLibraryMessage);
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

  FIBITMAP* result = RotateBilinear(source, angle);
  if (result != nullptr) {
    // The earlier filtered.tif, if any, is replaced only by a complete one.
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(kOutputFileName);
    if (fif != FIF_UNKNOWN &&
        !SaveImageAtomically(result, fif, kOutputFileName, 0)) {
      std::printf("File \"%s\" not written.\n", kOutputFileName);
    }
    FreeImage_Unload(result);
  }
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
