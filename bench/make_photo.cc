// Writes a photo-like 24-bit PNG for the whole-command benchmark: smooth
// gradients, soft discs and bands, and sensor-like noise, so that it
// compresses and decodes like a photograph rather than like flat colour.
// Usage: make_photo <output.png> [width height]   (default 4000 x 3000)
#include <FreeImage.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_photo <output.png> [width height]\n");
    return 2;
  }
  const int w = argc == 4 ? std::atoi(argv[2]) : 4000;
  const int h = argc == 4 ? std::atoi(argv[3]) : 3000;
  FIBITMAP* image = FreeImage_Allocate(w, h, 24);
  if (image == nullptr) return 1;
  std::mt19937 random(12345);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 0; y < h; ++y) {
    BYTE* px = FreeImage_GetScanLine(image, y);
    const double v = static_cast<double>(y) / h;
    for (int x = 0; x < w; ++x, px += 3) {
      const double u = static_cast<double>(x) / w;
      // Sky-to-ground gradient with a slow ripple.
      double r = 60 + 150 * v + 20 * std::sin(9 * u + 3 * v);
      double g = 90 + 110 * v + 25 * std::cos(7 * v - 5 * u);
      double b = 200 - 120 * v + 15 * std::sin(13 * u * v);
      // Soft discs of colour, like out-of-focus lights.
      for (int k = 0; k < 6; ++k) {
        const double cx = 0.15 + 0.14 * k;
        const double cy = 0.3 + 0.4 * ((k * 37) % 10) / 10.0;
        const double d2 = (u - cx) * (u - cx) + (v - cy) * (v - cy);
        const double a = std::exp(-d2 / 0.004);
        r += a * (k % 3 == 0 ? 90 : 20);
        g += a * (k % 3 == 1 ? 90 : 20);
        b += a * (k % 3 == 2 ? 90 : 20);
      }
      // A hard-edged dark band, like a horizon or a building.
      if (v > 0.62 + 0.05 * std::sin(11 * u) && v < 0.7) {
        r *= 0.35;
        g *= 0.35;
        b *= 0.35;
      }
      const double n = noise(random);
      px[FI_RGBA_RED] = static_cast<BYTE>(std::fmin(255, std::fmax(0, r + n)));
      px[FI_RGBA_GREEN] =
          static_cast<BYTE>(std::fmin(255, std::fmax(0, g + n + noise(random) / 2)));
      px[FI_RGBA_BLUE] = static_cast<BYTE>(std::fmin(255, std::fmax(0, b + n)));
    }
  }
  FreeImage_SetDotsPerMeterX(image, 11811);  // 300 dpi
  FreeImage_SetDotsPerMeterY(image, 11811);
  const BOOL ok = FreeImage_Save(FIF_PNG, image, argv[1], PNG_DEFAULT);
  FreeImage_Unload(image);
  if (!ok) {
    std::fprintf(stderr, "make_photo: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
