// Draws the repository's sample picture: a 640 x 480 24-bit landscape with a
// sun, hills, a house and an arrow pointing up, so that the direction of a
// turn is easy to see. Usage: make_sample <output.png>
#include <FreeImage.h>

#include <cmath>
#include <cstdio>

namespace {

void Put(FIBITMAP* image, int x, int y, BYTE r, BYTE g, BYTE b) {
  // Scanline 0 is the bottom row; callers use top-down y.
  const int row = static_cast<int>(FreeImage_GetHeight(image)) - 1 - y;
  BYTE* px = FreeImage_GetScanLine(image, row) + 3 * x;
  px[FI_RGBA_RED] = r;
  px[FI_RGBA_GREEN] = g;
  px[FI_RGBA_BLUE] = b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample <output.png>\n");
    return 2;
  }
  const int w = 640;
  const int h = 480;
  FIBITMAP* image = FreeImage_Allocate(w, h, 24);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Sky gradient.
      double r = 90 + 100.0 * y / h, g = 150 + 80.0 * y / h, b = 235;
      // Sun with a soft edge.
      const double d = std::hypot(x - 520.0, y - 90.0);
      if (d < 55) { r = 255; g = 215; b = 60; }
      else if (d < 62) { const double t = (d - 55) / 7; r = 255 * (1 - t) + r * t; g = 215 * (1 - t) + g * t; b = 60 * (1 - t) + b * t; }
      // Two hills.
      const double hill1 = 330 + 45 * std::sin(x / 90.0);
      const double hill2 = 380 + 30 * std::cos(x / 60.0 + 1.0);
      if (y > hill1) { r = 60; g = 140 + 40 * std::sin(x / 13.0) * std::sin(y / 11.0); b = 60; }
      if (y > hill2) { r = 40; g = 110; b = 45; }
      // House: wall, roof, door, window with a cross.
      if (x >= 150 && x < 290 && y >= 250 && y < 370) { r = 200; g = 170; b = 130; }
      if (y >= 170 && y < 250 && std::abs(x - 220) < (y - 170) * 0.95 + 1) { r = 170; g = 40; b = 40; }
      if (x >= 200 && x < 240 && y >= 300 && y < 370) { r = 100; g = 60; b = 30; }
      if (x >= 250 && x < 280 && y >= 270 && y < 300) {
        const bool bar = x == 264 || x == 265 || y == 284 || y == 285;
        r = bar ? 90 : 170; g = bar ? 60 : 210; b = bar ? 30 : 240;
      }
      // Arrow pointing up at the left edge: shaft and head.
      if (x >= 50 && x < 66 && y >= 120 && y < 300) { r = 20; g = 20; b = 20; }
      if (y >= 60 && y < 120 && std::abs(x - 58) < (y - 60) * 0.6 + 1) { r = 20; g = 20; b = 20; }
      // One-pixel checker strip along the bottom edge shows the sampling.
      if (y >= 460) { const bool on = ((x / 4) + (y / 4)) % 2; r = g = b = on ? 250 : 5; }
      Put(image, x, y, static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b));
    }
  }
  FreeImage_SetDotsPerMeterX(image, 2835);  // 72 dpi
  FreeImage_SetDotsPerMeterY(image, 2835);
  const BOOL ok = FreeImage_Save(FIF_PNG, image, argv[1], PNG_Z_BEST_COMPRESSION);
  FreeImage_Unload(image);
  if (!ok) {
    std::fprintf(stderr, "make_sample: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
