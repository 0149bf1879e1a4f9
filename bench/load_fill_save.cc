// Everything a run of zelvan does except the turn itself: loads the picture
// the same way, allocates a canvas of the size and depth the turn would
// produce, fills it, and saves it to filtered.tif the same way. The
// whole-command benchmark compares zelvan with this program.
//
// Usage: load_fill_save <input_file> <angle> [memset|copy]
//   memset (default): the canvas is all background bytes.
//   copy: background, then the source's pixel bytes, scanline after
//         scanline, poured into the canvas's scanlines from the first on
//         (as many as fit), so that the saved file holds as much picture
//         content as zelvan's: the library's TIFF writer compresses, and
//         compressing a picture costs much more than compressing a blank.
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/image_io.h"
#include "rotate/bilinear_rotation.h"

int main(int argc, char** argv) {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  const bool copy = argc == 4 && std::strcmp(argv[3], "copy") == 0;
  if (argc < 3 || argc > 4 || (argc == 4 && !copy &&
                               std::strcmp(argv[3], "memset") != 0)) {
    std::fprintf(stderr,
                 "usage: load_fill_save <input_file> <angle> [memset|copy]\n");
    return 2;
  }
  FIBITMAP* source = LoadAnyImage(argv[1], 0);
  if (source == nullptr) return 1;
  unsigned nw = 0;
  unsigned nh = 0;
  ComputeRotatedSize(source, std::atof(argv[2]), nw, nh);
  const unsigned bpp = FreeImage_GetBPP(source);
  FIBITMAP* canvas =
      FreeImage_Allocate(static_cast<int>(nw), static_cast<int>(nh),
                         static_cast<int>(bpp), 0, 0, 0);
  if (canvas != nullptr) {
    BYTE* bits = FreeImage_GetBits(canvas);
    const std::size_t pitch = FreeImage_GetPitch(canvas);
    std::memset(bits, kBackgroundByte, pitch * nh);
    if (copy) {
      const std::size_t rowBytes = std::size_t{nw} * (bpp / 8);
      const std::size_t srcRowBytes =
          std::size_t{FreeImage_GetWidth(source)} * (bpp / 8);
      std::size_t r = 0;
      std::size_t at = 0;
      for (unsigned i = 0; i < FreeImage_GetHeight(source) && r < nh; ++i) {
        const BYTE* from = FreeImage_GetScanLine(source, static_cast<int>(i));
        std::size_t left = srcRowBytes;
        while (left > 0 && r < nh) {
          const std::size_t n = left < rowBytes - at ? left : rowBytes - at;
          std::memcpy(bits + r * pitch + at, from, n);
          from += n;
          left -= n;
          at += n;
          if (at == rowBytes) {
            at = 0;
            ++r;
          }
        }
      }
    }
    FreeImage_Save(FreeImage_GetFIFFromFilename("filtered.tif"), canvas,
                   "filtered.tif", 0);
    FreeImage_Unload(canvas);
  }
  UnloadPicture(source);
  return 0;
}
