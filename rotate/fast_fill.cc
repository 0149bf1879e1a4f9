#include "fast_fill.h"

#include <cstring>

#include "bilinear_rotation.h"
#include "pixel_rule.h"
#include "rotation_kernel.h"
#include "scanline_split.h"

namespace {

// Canvas columns per strip: wide enough that the per-scanline split and
// the call overhead are small, narrow enough that the source rows read by
// one strip stay in the core's caches at any angle.
constexpr unsigned kStripColumns = 256;

void FillBorder(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                unsigned H, unsigned B, BYTE* row, unsigned begin,
                unsigned end, double x0, double c, double s, double ys,
                double yc, double hw, double hh) {
  for (unsigned j = begin; j < end; ++j) {
    FillPixelByRule(srcBits, srcPitch, W, H, B,
                    row + static_cast<std::size_t>(j) * B, x0 + j, c, s, ys,
                    yc, hw, hh);
  }
}

// Every byte of a background pixel is kBackgroundByte, whatever the depth.
void FillBackground(BYTE* row, unsigned B, unsigned begin, unsigned end) {
  if (end > begin) {
    std::memset(row + static_cast<std::size_t>(begin) * B, kBackgroundByte,
                static_cast<std::size_t>(end - begin) * B);
  }
}

// The interior pixel loop for a depth known at compile time once inlined.
inline void FillInteriorBytes(const BYTE* srcBits, std::size_t srcPitch,
                              unsigned B, BYTE* row, unsigned begin,
                              unsigned end, double x0, double c, double s,
                              double ys, double yc, double hw, double hh) {
  for (unsigned j = begin; j < end; ++j) {
    const double x = x0 + j;
    const double sx = ((x * c) + ys) + hw;
    const double sy = (yc - (x * s)) + hh;
    const int ix = static_cast<int>(sx);
    const int iy = static_cast<int>(sy);
    const double fx = sx - ix;
    const double fy = sy - iy;
    const double gx = 1 - fx;
    const double gy = 1 - fy;
    const BYTE* p0 = srcBits + static_cast<std::size_t>(iy) * srcPitch +
                     static_cast<std::size_t>(ix) * B;
    const BYTE* p1 = p0 + srcPitch;
    BYTE* px = row + static_cast<std::size_t>(j) * B;
    for (unsigned k = 0; k < B; ++k) {
      const double p00 = p0[k];
      const double p01 = p0[B + k];
      const double p10 = p1[k];
      const double p11 = p1[B + k];
      const double top = (p11 * fx) + (p10 * gx);
      const double bottom = (p01 * fx) + (p00 * gx);
      const double v = (top * fy) + (bottom * gy);
      px[k] = static_cast<BYTE>(static_cast<int>(v));
    }
  }
}

}  // namespace

void FillInteriorPortable(const BYTE* srcBits, std::size_t srcPitch,
                          unsigned /*W*/, unsigned B, BYTE* row,
                          unsigned begin, unsigned end, double x0, double c,
                          double s, double ys, double yc, double hw,
                          double hh) {
  if (B == 1) {
    FillInteriorBytes(srcBits, srcPitch, 1, row, begin, end, x0, c, s, ys, yc,
                      hw, hh);
  } else {
    FillInteriorBytes(srcBits, srcPitch, 3, row, begin, end, x0, c, s, ys, yc,
                      hw, hh);
  }
}

void FillRotatedInStrips(const BYTE* srcBits, std::size_t srcPitch,
                         unsigned W, unsigned H, unsigned B, BYTE* dstBits,
                         std::size_t dstPitch, unsigned nw, unsigned nh,
                         double c, double s, InteriorSpanFiller fillInterior) {
  const double hw = W * 0.5;
  const double hh = H * 0.5;
  const double x0 = -(nw * 0.5);
  for (unsigned strip = 0; strip < nw; strip += kStripColumns) {
    const unsigned stripEnd = nw - strip > kStripColumns ? strip + kStripColumns
                                                         : nw;
    // y = -(nh * 0.5) + i, exact, as in the per-pixel loop.
    double y = -(nh * 0.5);
    for (unsigned i = 0; i < nh; ++i, y += 1.0) {
      const double ys = y * s;
      const double yc = y * c;
      BYTE* row = dstBits + static_cast<std::size_t>(i) * dstPitch;
      unsigned cuts[4];
      SplitScanline(W, H, x0, c, s, ys, yc, hw, hh, strip, stripEnd, cuts);
      FillBackground(row, B, strip, cuts[0]);
      FillBorder(srcBits, srcPitch, W, H, B, row, cuts[0], cuts[1], x0, c, s,
                 ys, yc, hw, hh);
      if (cuts[2] > cuts[1]) {
        fillInterior(srcBits, srcPitch, W, B, row, cuts[1], cuts[2], x0, c, s,
                     ys, yc, hw, hh);
      }
      FillBorder(srcBits, srcPitch, W, H, B, row, cuts[2], cuts[3], x0, c, s,
                 ys, yc, hw, hh);
      FillBackground(row, B, cuts[3], stripEnd);
    }
  }
}

void FillRotatedPortable(const BYTE* srcBits, std::size_t srcPitch,
                         unsigned W, unsigned H, unsigned B, BYTE* dstBits,
                         std::size_t dstPitch, unsigned nw, unsigned nh,
                         double c, double s) {
  FillRotatedInStrips(srcBits, srcPitch, W, H, B, dstBits, dstPitch, nw, nh,
                      c, s, FillInteriorPortable);
}

bool Avx2FillerAvailable() {
#if ZELVAN_HAVE_AVX2_FILLER
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void FillRotatedFast(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                     unsigned H, unsigned B, BYTE* dstBits,
                     std::size_t dstPitch, unsigned nw, unsigned nh, double c,
                     double s) {
#if ZELVAN_HAVE_AVX2_FILLER
  if (Avx2FillerAvailable()) {
    FillRotatedAvx2(srcBits, srcPitch, W, H, B, dstBits, dstPitch, nw, nh, c,
                    s);
    return;
  }
#endif
  FillRotatedPortable(srcBits, srcPitch, W, H, B, dstBits, dstPitch, nw, nh,
                      c, s);
}
