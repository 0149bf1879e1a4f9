// Prints a picture's pixels as the image library holds them, for checks
// written in other languages: a line "<width> <height> <bits per pixel>",
// then the bytes of scanline 0 (the bottom row), scanline 1, ..., each
// width * bytes per pixel long, without the padding at the end of a
// scanline. Only 8- and 24-bit standard bitmaps.
// Usage: dump_pixels <picture>
#include <FreeImage.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_pixels <picture>\n");
    return 2;
  }
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(argv[1], 0);
  if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(argv[1]);
  FIBITMAP* image = fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, argv[1], 0);
  if (image == nullptr) {
    std::fprintf(stderr, "dump_pixels: cannot load %s\n", argv[1]);
    return 1;
  }
  const unsigned bpp = FreeImage_GetBPP(image);
  if (FreeImage_GetImageType(image) != FIT_BITMAP || (bpp != 8 && bpp != 24)) {
    std::fprintf(stderr, "dump_pixels: %s is not an 8- or 24-bit bitmap\n", argv[1]);
    FreeImage_Unload(image);
    return 1;
  }
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  std::printf("%u %u %u\n", width, height, bpp);
  for (unsigned r = 0; r < height; ++r)
    std::fwrite(FreeImage_GetScanLine(image, static_cast<int>(r)), 1,
                static_cast<std::size_t>(width) * (bpp / 8), stdout);
  FreeImage_Unload(image);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
