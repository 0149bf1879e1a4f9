// Pieces shared by the fast fillers: the strip walk that splits every
// scanline into background, border and interior, and the interior span
// fillers it can be given. Internal to the rotation engine.
#ifndef ZELVAN_ROTATE_FAST_FILL_H_
#define ZELVAN_ROTATE_FAST_FILL_H_

#include <FreeImage.h>

#include <cstddef>

// Fills canvas pixels [begin, end) of the scanline at `row` whose per-scanline
// products are ys and yc. Every pixel in the range must be interior (see
// SplitScanline): 0 <= sx < W - 1 and 0 <= sy < H - 1, so no choice of
// neighbour and no clamp is needed. x0 = -(nw * 0.5).
typedef void (*InteriorSpanFiller)(const BYTE* srcBits, std::size_t srcPitch,
                                   unsigned W, unsigned B, BYTE* row,
                                   unsigned begin, unsigned end, double x0,
                                   double c, double s, double ys, double yc,
                                   double hw, double hh);

// The interior in plain C++, one pixel at a time.
void FillInteriorPortable(const BYTE* srcBits, std::size_t srcPitch,
                          unsigned W, unsigned B, BYTE* row, unsigned begin,
                          unsigned end, double x0, double c, double s,
                          double ys, double yc, double hw, double hh);

// Fills the canvas like FillRotatedReference, walking it in vertical strips
// so that the source rows a strip touches stay in cache, and splitting each
// scanline of a strip into background runs (set in bulk), border pixels
// (the per-pixel rule) and an interior span (`fillInterior`).
void FillRotatedInStrips(const BYTE* srcBits, std::size_t srcPitch,
                         unsigned W, unsigned H, unsigned B, BYTE* dstBits,
                         std::size_t dstPitch, unsigned nw, unsigned nh,
                         double c, double s, InteriorSpanFiller fillInterior);

#endif  // ZELVAN_ROTATE_FAST_FILL_H_
