// Exact split of a run of canvas pixels on one scanline into the regions
// that the strip walk treats differently.
#ifndef ZELVAN_ROTATE_INTERNAL_SCANLINE_SPLIT_H_
#define ZELVAN_ROTATE_INTERNAL_SCANLINE_SPLIT_H_

#include "rotate/bilinear_rotation.h"
#include "rotate/internal/scanline_span.h"

// The five consecutive parts of a column range `range`:
//   [range.begin, sourced.begin)     background: the pixel has no source;
//   [sourced.begin, interior.begin)  border: has a source, but needs the
//                                    last-column or last-scanline choice or
//                                    a clamped weight;
//   interior                         0 <= sx < W - 1 and 0 <= sy < H - 1;
//   [interior.end, sourced.end)      border;
//   [sourced.end, range.end)         background.
struct ScanlineParts {
  ColumnRange sourced;
  ColumnRange interior;
};

// Splits `range` of the scanline of `line`. Each cut is found by evaluating
// the same source position expressions as the per-pixel rule, with the same
// comparisons, so the split agrees with the per-pixel test exactly for
// every pixel. Reads only the source's width and height, never its pixels.
ScanlineParts SplitScanline(const SourceView& source, const TurnGeometry& turn,
                            const ScanlineTerms& line, ColumnRange range);

// The bound on sx below which an interior pixel can read `loadBytes` bytes
// from its top-left neighbour onwards, in both source scanlines, without
// leaving the width * bytesPerPixel bytes of the scanline. The same for
// every scanline of a turn.
double WideLoadBound(const SourceView& source, unsigned loadBytes);

// The part of the interior columns `interior` of the scanline of `line`
// whose pixels have sx below `bound` (from WideLoadBound): one range
// (possibly empty) within it, found as exactly as SplitScanline's cuts.
ColumnRange WideLoadPart(const TurnGeometry& turn, const ScanlineTerms& line,
                         ColumnRange interior, double bound);

#endif  // ZELVAN_ROTATE_INTERNAL_SCANLINE_SPLIT_H_
