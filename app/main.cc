// zelvan <input_file> <angle>: turns a picture about its centre by an angle
// in degrees and writes the result to filtered.tif in the current directory.
// Every path ends with exit status 0.
#include <FreeImage.h>

#include <cstdio>

#include "angle_text.h"
#include "bilinear_rotation.h"
#include "image_io.h"
#include "safe_save.h"

namespace {

constexpr const char* kOutputFileName = "filtered.tif";

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that messages from every later library call reach the
  // console.
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  if (argc != 3) {
    std::printf("Usage : zelvan <input_file> <angle (double degrees)>\n");
    return 0;
  }

  FIBITMAP* source = LoadAnyImage(argv[1], 0);
  const double angle = ParseAngleText(argv[2]);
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
}
