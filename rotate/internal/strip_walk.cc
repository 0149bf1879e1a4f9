#include "rotate/internal/strip_walk.h"

#include <cstring>

#include "rotate/internal/pixel_rule.h"
#include "rotate/internal/scanline_split.h"

namespace {

// Canvas columns per strip: wide enough that the per-scanline split and
// the call overhead are small, narrow enough that the source rows read by
// one strip stay in the core's caches at any angle.
constexpr unsigned kStripColumns = 256;

ScanlineSpan SpanOf(const ScanlineSpan& span, unsigned begin, unsigned end) {
  return ScanlineSpan{span.line, span.row, begin, end};
}

// Inlined, like the other steps of the walk, so that the spans it builds
// stay in registers instead of going through memory at every call.
__attribute__((always_inline)) inline void FillBorder(
    const SourceView& source, const TurnGeometry& turn, const ScanlineSpan& span) {
  // Local copies: the byte stores may alias anything reached through a
  // reference, which would make the compiler reload every field per pixel.
  const SourceView view = source;
  const TurnGeometry geometry = turn;
  const ScanlineTerms terms = span.line;
  BYTE* row = span.row;
  for (unsigned j = span.begin; j < span.end; ++j) {
    FillPixelByRule(view, geometry, terms, geometry.x0 + j,
                    row + static_cast<std::size_t>(j) * view.bytesPerPixel);
  }
}

// Every byte of a background pixel is kBackgroundByte, whatever the depth.
__attribute__((always_inline)) inline void FillBackground(
    const SourceView& source, BYTE* row, ColumnRange columns) {
  const unsigned B = source.bytesPerPixel;
  if (columns.end > columns.begin) {
    std::memset(row + static_cast<std::size_t>(columns.begin) * B,
                kBackgroundByte,
                static_cast<std::size_t>(columns.end - columns.begin) * B);
  }
}

// The interior pixel loop for a depth B (source.bytesPerPixel) known at
// compile time. Every pixel of the span must be interior: no choice of
// neighbour and no clamp is needed. Every field is read into a local
// first, as the byte stores could otherwise alias them.
template <unsigned B>
void FillInteriorBytes(const SourceView& source, const TurnGeometry& turn,
                       const ScanlineSpan& span) {
  const BYTE* srcBits = source.bits;
  const std::size_t srcPitch = source.pitch;
  const double x0 = turn.x0;
  const double c = turn.c;
  const double s = turn.s;
  const double hw = turn.hw;
  const double hh = turn.hh;
  const double ys = span.line.ys;
  const double yc = span.line.yc;
  BYTE* row = span.row;
  for (unsigned j = span.begin; j < span.end; ++j) {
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

__attribute__((always_inline)) inline void FillInteriorPortable(
    const SourceView& source, const TurnGeometry& turn, const ScanlineSpan& span) {
  if (source.bytesPerPixel == 1) {
    FillInteriorBytes<1>(source, turn, span);
  } else {
    FillInteriorBytes<3>(source, turn, span);
  }
}

// The vector kernel of a band, with the bound on sx of the pixels it may
// take, worked out once per band.
struct BandVector {
  VectorInterior kernel;
  double wideBound;
};

// An interior span: the vector kernel takes what it can of the part where
// its loads stay inside the rows, plain C++ does the rest. Every pixel is
// computed by the same operations either way.
__attribute__((always_inline)) inline void FillInterior(
    const SourceView& source, const TurnGeometry& turn, const ScanlineSpan& span,
    const BandVector& vector) {
  if (vector.kernel.fill == nullptr || span.begin >= span.end) {
    FillInteriorPortable(source, turn, span);
    return;
  }
  const ColumnRange wide = WideLoadPart(
      turn, span.line, ColumnRange{span.begin, span.end}, vector.wideBound);
  if (wide.begin > span.begin) {
    FillInteriorPortable(source, turn, SpanOf(span, span.begin, wide.begin));
  }
  const unsigned rest =
      wide.begin + vector.kernel.fill(source, turn, SpanOf(span, wide.begin, wide.end));
  if (rest < span.end) {
    FillInteriorPortable(source, turn, SpanOf(span, rest, span.end));
  }
}

}  // namespace

void FillBandInStrips(const SourceView& source, const TurnGeometry& turn,
                      const CanvasBand& band, const VectorInterior& vector) {
  const unsigned nw = turn.canvasWidth;
  const BandVector bandVector = {
      vector, vector.fill != nullptr ? WideLoadBound(source, vector.loadBytes) : 0.0};
  for (unsigned strip = 0; strip < nw; strip += kStripColumns) {
    const unsigned stripEnd = nw - strip > kStripColumns ? strip + kStripColumns
                                                         : nw;
    for (unsigned k = 0; k < band.count; ++k) {
      // The scanline's own products, as the reference computes them, so
      // that the band starts anywhere in the canvas.
      const ScanlineSpan whole{TermsOfScanline(turn, band.first + k),
                               BandRow(band, k), strip, stripEnd};
      const ScanlineParts parts = SplitScanline(
          source, turn, whole.line, ColumnRange{strip, stripEnd});
      const ColumnRange sourced = parts.sourced;
      const ColumnRange interior = parts.interior;
      FillBackground(source, whole.row, ColumnRange{strip, sourced.begin});
      FillBorder(source, turn, SpanOf(whole, sourced.begin, interior.begin));
      FillInterior(source, turn, SpanOf(whole, interior.begin, interior.end),
                   bandVector);
      FillBorder(source, turn, SpanOf(whole, interior.end, sourced.end));
      FillBackground(source, whole.row, ColumnRange{sourced.end, stripEnd});
    }
  }
}
