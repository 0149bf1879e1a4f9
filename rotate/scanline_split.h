// Exact split of a run of canvas pixels on one scanline into the regions
// that the fast fillers treat differently. Internal to the rotation engine.
#ifndef ZELVAN_ROTATE_SCANLINE_SPLIT_H_
#define ZELVAN_ROTATE_SCANLINE_SPLIT_H_

#include "bilinear_rotation.h"
#include "rotation_kernel.h"

// Splits canvas columns [begin, end) of the scanline of `line` into five
// consecutive parts, written as the cut points
// cuts[0] <= cuts[1] <= cuts[2] <= cuts[3]:
//   [begin, cuts[0])    background: the pixel has no source;
//   [cuts[0], cuts[1])  border: has a source, but needs the last-column or
//                       last-scanline choice or a clamped weight;
//   [cuts[1], cuts[2])  interior: 0 <= sx < W - 1 and 0 <= sy < H - 1;
//   [cuts[2], cuts[3])  border;
//   [cuts[3], end)      background.
// Each cut is found by evaluating the same source position expressions as
// the per-pixel rule, with the same comparisons, so the split agrees with
// the per-pixel test exactly for every pixel. Reads only the source's width
// and height, never its pixels.
void SplitScanline(const SourceView& source, const TurnGeometry& turn,
                   const ScanlineTerms& line, unsigned begin, unsigned end,
                   unsigned cuts[4]);

#endif  // ZELVAN_ROTATE_SCANLINE_SPLIT_H_
