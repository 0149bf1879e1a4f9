#include "rotate/internal/scanline_split.h"

namespace {

// One source coordinate along a canvas scanline, as a function of the
// canvas column j, written exactly as the per-pixel rule states it:
// horizontal sx = ((x * m) + a) + h with m, a, h = c, ys, hw; vertical
// sy = (a - (x * m)) + h with m, a, h = s, yc, hh; x = x0 + j. x0 + j is
// exact in double precision, so it equals the value the per-pixel loop
// reaches by adding 1.0 per pixel.
struct SourceCoordinate {
  bool vertical;
  double x0;
  double m;
  double a;
  double h;
};

SourceCoordinate Horizontal(const TurnGeometry& turn,
                            const ScanlineTerms& line) {
  return SourceCoordinate{false, turn.x0, turn.c, line.ys, turn.hw};
}

SourceCoordinate Vertical(const TurnGeometry& turn,
                          const ScanlineTerms& line) {
  return SourceCoordinate{true, turn.x0, turn.s, line.yc, turn.hh};
}

// How a source coordinate is compared with a bound.
enum Comparison { kGreater, kGreaterOrEqual, kLess };

// Whether "coordinate q at canvas column j <comparison> bound" holds.
bool TestAt(const SourceCoordinate& q, unsigned j, Comparison comparison,
            double bound) {
  const double x = q.x0 + j;
  const double value =
      q.vertical ? (q.a - (x * q.m)) + q.h : ((x * q.m) + q.a) + q.h;
  switch (comparison) {
    case kGreater:
      return value > bound;
    case kGreaterOrEqual:
      return value >= bound;
    case kLess:
      break;
  }
  return value < bound;
}

// Narrows `range` to the columns where the test holds. Along a
// scanline each source coordinate is a monotone function of j (x grows by
// exact steps and every rounding is monotone), so those columns form one
// interval: testing the two ends tells whether the test holds everywhere,
// nowhere, or changes once. The change is located by probing next to a
// real-number estimate and then bisecting; every probe evaluates the exact
// test, so the estimate only decides how many probes are needed.
ColumnRange Narrow(const SourceCoordinate& q, Comparison comparison, double bound,
                   ColumnRange range) {
  unsigned begin = range.begin;
  unsigned end = range.end;
  if (begin >= end) return range;
  const bool first = TestAt(q, begin, comparison, bound);
  const bool last = TestAt(q, end - 1, comparison, bound);
  if (first && last) return range;
  if (!first && !last) return ColumnRange{begin, begin};
  // Invariant: the test at lo gives `first`, at hi gives `last`.
  unsigned lo = begin;
  unsigned hi = end - 1;
  // A NaN or out-of-range estimate fails both comparisons: plain bisection.
  const double estimate = (q.vertical ? ((q.a + q.h) - bound) / q.m
                                      : ((bound - q.h) - q.a) / q.m) -
                          q.x0;
  if (estimate > lo && estimate < hi) {
    const unsigned guess = static_cast<unsigned>(estimate);
    if (TestAt(q, guess, comparison, bound) == first) {
      lo = guess;
      if (guess + 1 < hi && TestAt(q, guess + 1, comparison, bound) != first)
        hi = guess + 1;
    } else {
      hi = guess;
      if (guess - 1 > lo && TestAt(q, guess - 1, comparison, bound) == first)
        lo = guess - 1;
    }
  }
  while (hi - lo > 1) {
    const unsigned mid = lo + (hi - lo) / 2;
    if (TestAt(q, mid, comparison, bound) == first) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (first) return ColumnRange{begin, hi};
  return ColumnRange{hi, end};
}

}  // namespace

ScanlineParts SplitScanline(const SourceView& source, const TurnGeometry& turn,
                            const ScanlineTerms& line, ColumnRange range) {
  const unsigned begin = range.begin;
  const unsigned end = range.end;
  const double widthD = source.width;
  const double heightD = source.height;
  const double c = turn.c;
  const double s = turn.s;
  const double hw = turn.hw;
  const double hh = turn.hh;
  // The usual case inside the picture: both ends interior, and so every
  // pixel between them, since each test holds on an interval.
  if (begin < end) {
    const double xb = turn.x0 + begin;
    const double xe = turn.x0 + (end - 1);
    const double sxb = ((xb * c) + line.ys) + hw;
    const double syb = (line.yc - (xb * s)) + hh;
    const double sxe = ((xe * c) + line.ys) + hw;
    const double sye = (line.yc - (xe * s)) + hh;
    if (sxb >= 0.0 && sxb < widthD - 1.0 && syb >= 0.0 && syb < heightD - 1.0 &&
        sxe >= 0.0 && sxe < widthD - 1.0 && sye >= 0.0 && sye < heightD - 1.0) {
      return ScanlineParts{range, range};
    }
  }
  const SourceCoordinate sx = Horizontal(turn, line);
  const SourceCoordinate sy = Vertical(turn, line);
  // Pixels with a source, by the per-pixel test: sx > -1, sx < W, sy > -1,
  // sy < H (truncation toward zero puts (-1, 0) at index 0).
  ColumnRange sourced = range;
  sourced = Narrow(sx, kGreater, -1.0, sourced);
  sourced = Narrow(sx, kLess, widthD, sourced);
  sourced = Narrow(sy, kGreater, -1.0, sourced);
  sourced = Narrow(sy, kLess, heightD, sourced);
  if (sourced.begin >= sourced.end) sourced = ColumnRange{begin, begin};
  // Interior: no clamped weight (position >= 0) and a true second column
  // and scanline (index + 1 < size, that is position < size - 1).
  ColumnRange interior = sourced;
  interior = Narrow(sx, kGreaterOrEqual, 0.0, interior);
  interior = Narrow(sx, kLess, widthD - 1.0, interior);
  interior = Narrow(sy, kGreaterOrEqual, 0.0, interior);
  interior = Narrow(sy, kLess, heightD - 1.0, interior);
  if (interior.begin >= interior.end) {
    interior = ColumnRange{sourced.end, sourced.end};
  }
  return ScanlineParts{sourced, interior};
}

double WideLoadBound(const SourceView& source, unsigned loadBytes) {
  // Interior pixels have sx >= 0, so ix = (int)sx, and the load from byte
  // ix * B stays inside the row when ix <= lastWide, that is when
  // sx < lastWide + 1. A row shorter than the load has no such pixel.
  const long long rowBytes =
      static_cast<long long>(source.width) * source.bytesPerPixel;
  const double lastWide =
      rowBytes >= loadBytes
          ? static_cast<double>((rowBytes - loadBytes) / source.bytesPerPixel)
          : -1.0;
  return lastWide + 1.0;
}

ColumnRange WideLoadPart(const TurnGeometry& turn, const ScanlineTerms& line,
                         ColumnRange interior, double bound) {
  const ColumnRange wide = Narrow(Horizontal(turn, line), kLess, bound, interior);
  if (wide.begin >= wide.end) return ColumnRange{interior.end, interior.end};
  return wide;
}
