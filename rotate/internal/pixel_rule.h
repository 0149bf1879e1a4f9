// The rotation rule for one canvas pixel, shared by the reference filler
// and the border pixels of the strip walk.
//
// The functions have internal linkage (static) so that each file gets its
// own copy compiled with that file's flags: the AVX2 file never includes
// this header, and no AVX2-built copy can be picked by the linker for the
// baseline fillers.
#ifndef ZELVAN_ROTATE_INTERNAL_PIXEL_RULE_H_
#define ZELVAN_ROTATE_INTERNAL_PIXEL_RULE_H_

#include <FreeImage.h>

#include <cstddef>

#include "rotate/bilinear_rotation.h"
#include "rotate/internal/scanline_span.h"

// The products of canvas scanline i. y = y0 + i is exact in double
// precision (y0 is a multiple of 0.5 and the canvas is below 2^31
// scanlines), so it equals the value a loop reaches by adding 1.0 per
// scanline from y0, and any band can start at any scanline.
static inline ScanlineTerms TermsOfScanline(const TurnGeometry& turn,
                                            unsigned i) {
  const double y = turn.y0 + i;
  return ScanlineTerms{y * turn.s, y * turn.c};
}

// Fills the bytesPerPixel bytes at `px` for the canvas pixel whose offset
// from the canvas centre is x on the scanline of `line`. Every operation is
// one IEEE double operation in the order the rule states it; the build
// forbids fused multiply-add, so the compiler cannot merge or reorder them.
static inline void FillPixelByRule(const SourceView& source,
                                   const TurnGeometry& turn,
                                   const ScanlineTerms& line, double x,
                                   BYTE* px) {
  const unsigned W = source.width;
  const unsigned H = source.height;
  const unsigned B = source.bytesPerPixel;
  const double sx = ((x * turn.c) + line.ys) + turn.hw;
  const double sy = (line.yc - (x * turn.s)) + turn.hh;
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
  const BYTE* row0 = source.bits + static_cast<std::size_t>(iy) * source.pitch;
  const BYTE* row1 = source.bits + static_cast<std::size_t>(iy2) * source.pitch;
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

// Scanline k of the band.
static inline BYTE* BandRow(const CanvasBand& band, unsigned k) {
  return band.bits + static_cast<std::ptrdiff_t>(k) * band.pitch;
}

#endif  // ZELVAN_ROTATE_INTERNAL_PIXEL_RULE_H_
