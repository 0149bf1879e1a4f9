// Everything a run of zelvan does except the turn itself: loads the picture
// the same way, allocates a canvas of the size and depth the turn would
// produce, fills it with memset, and saves it to filtered.tif the same way.
// The whole-command benchmark compares zelvan with this program.
// Usage: load_fill_save <input_file> <angle>
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bilinear_rotation.h"
#include "image_io.h"

int main(int argc, char** argv) {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  if (argc != 3) {
    std::fprintf(stderr, "usage: load_fill_save <input_file> <angle>\n");
    return 2;
  }
  FIBITMAP* source = LoadAnyImage(argv[1], 0);
  if (source == nullptr) return 1;
  unsigned nw = 0;
  unsigned nh = 0;
  ComputeRotatedSize(source, std::atof(argv[2]), nw, nh);
  FIBITMAP* canvas = FreeImage_Allocate(static_cast<int>(nw),
                                        static_cast<int>(nh),
                                        static_cast<int>(FreeImage_GetBPP(source)),
                                        0, 0, 0);
  if (canvas != nullptr) {
    std::memset(FreeImage_GetBits(canvas), kBackgroundByte,
                std::size_t{FreeImage_GetPitch(canvas)} * nh);
    FreeImage_Save(FreeImage_GetFIFFromFilename("filtered.tif"), canvas,
                   "filtered.tif", 0);
    FreeImage_Unload(canvas);
  }
  FreeImage_Unload(source);
  return 0;
}
