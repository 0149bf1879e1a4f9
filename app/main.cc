// zelvan <input_file> <angle>: turns a picture about its centre by an angle
// in degrees and writes the result to filtered.tif in the current directory.
// Every path ends with exit status 0.
#include <FreeImage.h>

#include <cstdio>

#include "angle_text.h"
#include "bilinear_rotation.h"
#include "image_io.h"

namespace {

constexpr const char* kOutputFileName = "filtered.tif";

bool IsSupported(FIBITMAP* image) {
  const unsigned bpp = FreeImage_GetBPP(image);
  return FreeImage_GetImageType(image) == FIT_BITMAP &&
         (bpp == 8 || bpp == 24);
}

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

  if (!IsSupported(source)) {
    std::printf("%s\n", "Unsupported color mode.");
    FreeImage_Unload(source);
    return 0;
  }

  FIBITMAP* result = RotateBilinear(source, angle);
  if (result != nullptr) {
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(kOutputFileName);
    if (fif != FIF_UNKNOWN) FreeImage_Save(fif, result, kOutputFileName, 0);
    FreeImage_Unload(result);
  }
  FreeImage_Unload(source);
  return 0;
}
