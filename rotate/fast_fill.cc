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

void FillBorder(const SourceView& source, const TurnGeometry& turn,
                const ScanlineTerms& line, BYTE* row, unsigned begin,
                unsigned end) {
  // Local copies: the byte stores may alias anything reached through a
  // reference, which would make the compiler reload every field per pixel.
  const SourceView view = source;
  const TurnGeometry geometry = turn;
  const ScanlineTerms terms = line;
  for (unsigned j = begin; j < end; ++j) {
    FillPixelByRule(view, geometry, terms, geometry.x0 + j,
                    row + static_cast<std::size_t>(j) * view.bytesPerPixel);
  }
}

// Every byte of a background pixel is kBackgroundByte, whatever the depth.
void FillBackground(BYTE* row, unsigned B, unsigned begin, unsigned end) {
  if (end > begin) {
    std::memset(row + static_cast<std::size_t>(begin) * B, kBackgroundByte,
                static_cast<std::size_t>(end - begin) * B);
  }
}

// The interior pixel loop for a depth B (source.bytesPerPixel) known at
// compile time. Every field is read into a local first, as the byte
// stores could otherwise alias them.
template <unsigned B>
void FillInteriorBytes(const SourceView& source, const TurnGeometry& turn,
                       const ScanlineTerms& line, BYTE* row, unsigned begin,
                       unsigned end) {
  const BYTE* srcBits = source.bits;
  const std::size_t srcPitch = source.pitch;
  const double x0 = turn.x0;
  const double c = turn.c;
  const double s = turn.s;
  const double hw = turn.hw;
  const double hh = turn.hh;
  const double ys = line.ys;
  const double yc = line.yc;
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

void FillInteriorPortable(const SourceView& source, const TurnGeometry& turn,
                          const ScanlineTerms& line, BYTE* row,
                          unsigned begin, unsigned end) {
  if (source.bytesPerPixel == 1) {
    FillInteriorBytes<1>(source, turn, line, row, begin, end);
  } else {
    FillInteriorBytes<3>(source, turn, line, row, begin, end);
  }
}

void FillBandInStrips(const SourceView& source, const TurnGeometry& turn,
                      const CanvasBand& band, InteriorSpanFiller fillInterior) {
  const unsigned nw = turn.canvasWidth;
  const unsigned B = source.bytesPerPixel;
  for (unsigned strip = 0; strip < nw; strip += kStripColumns) {
    const unsigned stripEnd = nw - strip > kStripColumns ? strip + kStripColumns
                                                         : nw;
    for (unsigned k = 0; k < band.count; ++k) {
      // The scanline's own products, as the reference computes them, so
      // that the band starts anywhere in the canvas.
      const ScanlineTerms line = TermsOfScanline(turn, band.first + k);
      BYTE* row = BandRow(band, k);
      unsigned cuts[4];
      SplitScanline(source, turn, line, strip, stripEnd, cuts);
      FillBackground(row, B, strip, cuts[0]);
      FillBorder(source, turn, line, row, cuts[0], cuts[1]);
      if (cuts[2] > cuts[1]) {
        fillInterior(source, turn, line, row, cuts[1], cuts[2]);
      }
      FillBorder(source, turn, line, row, cuts[2], cuts[3]);
      FillBackground(row, B, cuts[3], stripEnd);
    }
  }
}

void FillBandPortable(const SourceView& source, const TurnGeometry& turn,
                      const CanvasBand& band) {
  FillBandInStrips(source, turn, band, FillInteriorPortable);
}

bool Avx2FillerAvailable() {
#if ZELVAN_HAVE_AVX2_FILLER
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void FillCanvasBand(const SourceView& source, const TurnGeometry& turn,
                    const CanvasBand& band) {
#if ZELVAN_HAVE_AVX2_FILLER
  if (turn.interior == InteriorFiller::kAvx2) {
    FillBandAvx2(source, turn, band);
    return;
  }
#endif
  FillBandPortable(source, turn, band);
}
