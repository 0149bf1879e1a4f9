#include "scanline_split.h"

namespace {

// How a source coordinate is compared with a bound.
enum Comparison { kGreater, kGreaterOrEqual, kLess };

// Whether "source coordinate of canvas column j <comparison> bound" holds.
// The coordinate is written exactly as the per-pixel rule states it, with
// m, a, h standing for c, ys, hw (horizontal) or s, yc, hh (vertical).
// x = -(nw * 0.5) + j is exact in double precision, so it equals the value
// the per-pixel loop reaches by adding 1.0 per pixel.
bool TestAt(unsigned j, bool vertical, Comparison comparison, double bound,
            double x0, double m, double a, double h) {
  const double x = x0 + j;
  const double q = vertical ? (a - (x * m)) + h : ((x * m) + a) + h;
  switch (comparison) {
    case kGreater:
      return q > bound;
    case kGreaterOrEqual:
      return q >= bound;
    case kLess:
      break;
  }
  return q < bound;
}

// Narrows [begin, end) to the columns where the test holds. Along a
// scanline each source coordinate is a monotone function of j (x grows by
// exact steps and every rounding is monotone), so those columns form one
// interval: testing the two ends tells whether the test holds everywhere,
// nowhere, or changes once. The change is located by probing next to a
// real-number estimate and then bisecting; every probe evaluates the exact
// test, so the estimate only decides how many probes are needed.
void Narrow(unsigned& begin, unsigned& end, bool vertical,
            Comparison comparison, double bound, double x0, double m,
            double a, double h) {
  if (begin >= end) return;
  const bool first = TestAt(begin, vertical, comparison, bound, x0, m, a, h);
  const bool last = TestAt(end - 1, vertical, comparison, bound, x0, m, a, h);
  if (first && last) return;
  if (!first && !last) {
    end = begin;
    return;
  }
  // Invariant: the test at lo gives `first`, at hi gives `last`.
  unsigned lo = begin;
  unsigned hi = end - 1;
  // A NaN or out-of-range estimate fails both comparisons: plain bisection.
  const double estimate =
      (vertical ? ((a + h) - bound) / m : ((bound - h) - a) / m) - x0;
  if (estimate > lo && estimate < hi) {
    const unsigned guess = static_cast<unsigned>(estimate);
    if (TestAt(guess, vertical, comparison, bound, x0, m, a, h) == first) {
      lo = guess;
      if (guess + 1 < hi &&
          TestAt(guess + 1, vertical, comparison, bound, x0, m, a, h) != first)
        hi = guess + 1;
    } else {
      hi = guess;
      if (guess - 1 > lo &&
          TestAt(guess - 1, vertical, comparison, bound, x0, m, a, h) == first)
        lo = guess - 1;
    }
  }
  while (hi - lo > 1) {
    const unsigned mid = lo + (hi - lo) / 2;
    if (TestAt(mid, vertical, comparison, bound, x0, m, a, h) == first) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (first) {
    end = hi;
  } else {
    begin = hi;
  }
}

}  // namespace

void SplitScanline(unsigned W, unsigned H, double x0, double c, double s,
                   double ys, double yc, double hw, double hh, unsigned begin,
                   unsigned end, unsigned cuts[4]) {
  const double widthD = W;
  const double heightD = H;
  // The usual case inside the picture: both ends interior, and so every
  // pixel between them, since each test holds on an interval.
  if (begin < end) {
    const double xb = x0 + begin;
    const double xe = x0 + (end - 1);
    const double sxb = ((xb * c) + ys) + hw;
    const double syb = (yc - (xb * s)) + hh;
    const double sxe = ((xe * c) + ys) + hw;
    const double sye = (yc - (xe * s)) + hh;
    if (sxb >= 0.0 && sxb < widthD - 1.0 && syb >= 0.0 && syb < heightD - 1.0 &&
        sxe >= 0.0 && sxe < widthD - 1.0 && sye >= 0.0 && sye < heightD - 1.0) {
      cuts[0] = cuts[1] = begin;
      cuts[2] = cuts[3] = end;
      return;
    }
  }
  // Pixels with a source, by the per-pixel test: sx > -1, sx < W, sy > -1,
  // sy < H (truncation toward zero puts (-1, 0) at index 0).
  unsigned in0 = begin;
  unsigned in1 = end;
  Narrow(in0, in1, false, kGreater, -1.0, x0, c, ys, hw);
  Narrow(in0, in1, false, kLess, widthD, x0, c, ys, hw);
  Narrow(in0, in1, true, kGreater, -1.0, x0, s, yc, hh);
  Narrow(in0, in1, true, kLess, heightD, x0, s, yc, hh);
  if (in0 >= in1) in0 = in1 = begin;
  // Interior: no clamped weight (position >= 0) and a true second column
  // and scanline (index + 1 < size, that is position < size - 1).
  unsigned core0 = in0;
  unsigned core1 = in1;
  Narrow(core0, core1, false, kGreaterOrEqual, 0.0, x0, c, ys, hw);
  Narrow(core0, core1, false, kLess, widthD - 1.0, x0, c, ys, hw);
  Narrow(core0, core1, true, kGreaterOrEqual, 0.0, x0, s, yc, hh);
  Narrow(core0, core1, true, kLess, heightD - 1.0, x0, s, yc, hh);
  if (core0 >= core1) core0 = core1 = in1;
  cuts[0] = in0;
  cuts[1] = core0;
  cuts[2] = core1;
  cuts[3] = in1;
}
