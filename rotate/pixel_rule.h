// The rotation rule for one canvas pixel, shared by the reference filler
// and the border band of the fast fillers. Internal to the rotation engine.
//
// The function has internal linkage (static) so that each file gets its own
// copy compiled with that file's flags: the AVX2 file never includes this
// header, and no AVX2-built copy can be picked by the linker for the
// baseline fillers.
#ifndef ZELVAN_ROTATE_PIXEL_RULE_H_
#define ZELVAN_ROTATE_PIXEL_RULE_H_

#include <FreeImage.h>

#include <cstddef>

#include "bilinear_rotation.h"

// Fills the B bytes at `px` for the canvas pixel whose offsets from the
// canvas centre are x and y (ys = y * s, yc = y * c). Every operation is one
// IEEE double operation in the order the rule states it; the build forbids
// fused multiply-add, so the compiler cannot merge or reorder them.
static inline void FillPixelByRule(const BYTE* srcBits, std::size_t srcPitch,
                                   unsigned W, unsigned H, unsigned B,
                                   BYTE* px, double x, double c, double s,
                                   double ys, double yc, double hw,
                                   double hh) {
  const double sx = ((x * c) + ys) + hw;
  const double sy = (yc - (x * s)) + hh;
  // Truncation toward zero puts (-1, 0) at index 0, so "index >= 0" is
  // "position > -1". Testing the doubles first keeps the int conversion
  // below in range for every position.
  if (!(sx > -1.0 && sx < static_cast<double>(W) && sy > -1.0 &&
        sy < static_cast<double>(H))) {
    for (unsigned k = 0; k < B; ++k) px[k] = kBackgroundByte;
    return;
  }
  const int ix = static_cast<int>(sx);
  const int iy = static_cast<int>(sy);
  const unsigned ix2 = static_cast<unsigned>(ix) + 1 == W ? ix : ix + 1;
  const unsigned iy2 = static_cast<unsigned>(iy) + 1 == H ? iy : iy + 1;
  double fx = sx - ix;
  if (fx < 0) fx = 0;
  double fy = sy - iy;
  if (fy < 0) fy = 0;
  const double gx = 1 - fx;
  const double gy = 1 - fy;
  const BYTE* row0 = srcBits + static_cast<std::size_t>(iy) * srcPitch;
  const BYTE* row1 = srcBits + static_cast<std::size_t>(iy2) * srcPitch;
  const std::size_t c0 = static_cast<std::size_t>(ix) * B;
  const std::size_t c1 = static_cast<std::size_t>(ix2) * B;
  for (unsigned k = 0; k < B; ++k) {
    const double p00 = row0[c0 + k];
    const double p01 = row0[c1 + k];
    const double p10 = row1[c0 + k];
    const double p11 = row1[c1 + k];
    const double top = (p11 * fx) + (p10 * gx);
    const double bottom = (p01 * fx) + (p00 * gx);
    const double v = (top * fy) + (bottom * gy);
    px[k] = static_cast<BYTE>(static_cast<int>(v));
  }
}

#endif  // ZELVAN_ROTATE_PIXEL_RULE_H_
