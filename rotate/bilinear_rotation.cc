#include "bilinear_rotation.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "rotation_kernel.h"

namespace {

// Rounds a canvas extent the way the size rule says: add 0.5, truncate, keep
// the low 32 bits. Returns false for a NaN or infinite extent, whose
// conversion to an integer would be undefined.
bool TruncateExtent(double extent, unsigned& out) {
  const double rounded = extent + 0.5;
  if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18) return false;
  out = static_cast<unsigned>(static_cast<std::uint64_t>(
      static_cast<std::int64_t>(rounded)));
  return true;
}

}  // namespace

void ComputeRotatedSize(FIBITMAP* source, double degrees,
                        unsigned& outWidth, unsigned& outHeight) {
  const double W = FreeImage_GetWidth(source);
  const double H = FreeImage_GetHeight(source);
  const double theta = degrees * kAngleFactor;
  const double ac = std::fabs(std::cos(theta));
  const double as = std::fabs(std::sin(theta));
  unsigned nw = 0;
  unsigned nh = 0;
  if (!TruncateExtent((W * ac) + (H * as), nw) ||
      !TruncateExtent((W * as) + (H * ac), nh)) {
    nw = 0;
    nh = 0;
  }
  outWidth = nw;
  outHeight = nh;
}

FIBITMAP* RotateBilinear(FIBITMAP* source, double degrees) {
  const unsigned W = FreeImage_GetWidth(source);
  const unsigned H = FreeImage_GetHeight(source);
  const std::size_t srcPitch = FreeImage_GetPitch(source);
  const unsigned bpp = FreeImage_GetBPP(source);

  unsigned nw = 0;
  unsigned nh = 0;
  ComputeRotatedSize(source, degrees, nw, nh);
  // No canvas for a non-finite angle, nor for one the library's int-sized
  // dimensions cannot express.
  if (nw == 0 || nh == 0 || nw > INT_MAX || nh > INT_MAX) return nullptr;

  FIBITMAP* canvas = FreeImage_Allocate(static_cast<int>(nw),
                                        static_cast<int>(nh),
                                        static_cast<int>(bpp), 0, 0, 0);
  if (canvas == nullptr) return nullptr;

  if (bpp == 8) {
    const bool minIsWhite = FreeImage_GetColorType(source) == FIC_MINISWHITE;
    RGBQUAD* palette = FreeImage_GetPalette(canvas);
    for (unsigned i = 0; i < 256; ++i) {
      const BYTE level = static_cast<BYTE>(minIsWhite ? 255 - i : i);
      palette[i].rgbBlue = level;
      palette[i].rgbGreen = level;
      palette[i].rgbRed = level;
    }
  }

  const std::size_t dstPitch = FreeImage_GetPitch(canvas);
  const BYTE* srcBits = FreeImage_GetBits(source);
  BYTE* dstBits = FreeImage_GetBits(canvas);
  const double theta = degrees * kAngleFactor;
  const double c = std::cos(theta);
  const double s = std::sin(theta);

  FillRotatedFast(srcBits, srcPitch, W, H, bpp >> 3, dstBits, dstPitch, nw, nh,
                  c, s);

  FreeImage_SetDotsPerMeterX(canvas, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(canvas, FreeImage_GetDotsPerMeterY(source));
  return canvas;
}
