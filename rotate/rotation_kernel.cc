#include "rotation_kernel.h"

#include "bilinear_rotation.h"

namespace {

// Fills the canvas scanline at `out`, whose offset from the canvas centre
// is y. Every operation below is one IEEE double
// operation in the order the rotation rule states it; the build forbids
// fused multiply-add, so the compiler cannot merge or reorder them.
void FillScanline(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                  unsigned H, unsigned B, BYTE* out, unsigned nw, double y,
                  double c, double s, double hw, double hh) {
  const double widthD = W;
  const double heightD = H;
  const double ys = y * s;
  const double yc = y * c;
  double x = -(nw * 0.5);
  for (unsigned j = 0; j < nw; ++j, x += 1.0) {
    const double sx = ((x * c) + ys) + hw;
    const double sy = (yc - (x * s)) + hh;
    BYTE* px = out + static_cast<std::size_t>(j) * B;
    // Truncation toward zero puts (-1, 0) at index 0, so "index >= 0" is
    // "position > -1". Testing the doubles first keeps the int conversion
    // below in range for every position.
    if (!(sx > -1.0 && sx < widthD && sy > -1.0 && sy < heightD)) {
      for (unsigned k = 0; k < B; ++k) px[k] = kBackgroundByte;
      continue;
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
}

}  // namespace

void FillRotatedReference(const BYTE* srcBits, std::size_t srcPitch,
                          unsigned W, unsigned H, unsigned B, BYTE* dstBits,
                          std::size_t dstPitch, unsigned nw, unsigned nh,
                          double c, double s) {
  const double hw = W * 0.5;
  const double hh = H * 0.5;
  double y = -(nh * 0.5);
  for (unsigned i = 0; i < nh; ++i, y += 1.0) {
    FillScanline(srcBits, srcPitch, W, H, B,
                 dstBits + static_cast<std::size_t>(i) * dstPitch, nw, y, c,
                 s, hw, hh);
  }
}
