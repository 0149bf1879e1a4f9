// Exact split of a run of canvas pixels on one scanline into the regions
// that the fast fillers treat differently.
#ifndef ZELVAN_ROTATE_SCANLINE_SPLIT_H_
#define ZELVAN_ROTATE_SCANLINE_SPLIT_H_

// Splits canvas columns [begin, end) of the scanline whose per-scanline
// products are ys = y * s and yc = y * c into five consecutive parts,
// written as the cut points cuts[0] <= cuts[1] <= cuts[2] <= cuts[3]:
//   [begin, cuts[0])    background: the pixel has no source;
//   [cuts[0], cuts[1])  border: has a source, but needs the last-column or
//                       last-scanline choice or a clamped weight;
//   [cuts[1], cuts[2])  interior: 0 <= sx < W - 1 and 0 <= sy < H - 1;
//   [cuts[2], cuts[3])  border;
//   [cuts[3], end)      background.
// Each cut is found by evaluating the same source position expressions as
// the per-pixel rule, with the same comparisons, so the split agrees with
// the per-pixel test exactly for every pixel. x0 = -(nw * 0.5).
void SplitScanline(unsigned W, unsigned H, double x0, double c, double s,
                   double ys, double yc, double hw, double hh, unsigned begin,
                   unsigned end, unsigned cuts[4]);

#endif  // ZELVAN_ROTATE_SCANLINE_SPLIT_H_
