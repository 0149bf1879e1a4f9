/*
 * Visits the canvas row by row and hands each pixel's centre offset to FillPixelByRule, which maps
 * it back into the source.
 */
#include "rotation_kernel.h"

#include "pixel_rule.h"

namespace {

// Fills the canvas scanline at `out`, whose offset from the canvas centre
// is y, one pixel at a time.
void FillScanline(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                  unsigned H, unsigned B, BYTE* out, unsigned nw, double y,
                  double c, double s, double hw, double hh) {
  const double ys = y * s;
  const double yc = y * c;
  // Multiples of 0.5 are exact in double, so repeated adding never drifts: nw = 5 runs from -2.5
  // to 1.5.
  double x = -(nw * 0.5);
  for (unsigned j = 0; j < nw; ++j, x += 1.0) {
    FillPixelByRule(srcBits, srcPitch, W, H, B,
                    out + static_cast<std::size_t>(j) * B, x, c, s, ys, yc,
                    hw, hh);
  }
}

}  // namespace

void FillRotatedReference(const BYTE* srcBits, std::size_t srcPitch,
                          unsigned W, unsigned H, unsigned B, BYTE* dstBits,
                          std::size_t dstPitch, unsigned nw, unsigned nh,
                          double c, double s) {
  // Moves centre offsets to source indices: unturned with nw = W = 4, x = -2 gives column 0.
  const double hw = W * 0.5;
  const double hh = H * 0.5;
  double y = -(nh * 0.5);
  for (unsigned i = 0; i < nh; ++i, y += 1.0) {
    // Stepping by dstPitch leaves row padding unwritten.
    FillScanline(srcBits, srcPitch, W, H, B,
                 dstBits + static_cast<std::size_t>(i) * dstPitch, nw, y, c,
                 s, hw, hh);
  }
}
