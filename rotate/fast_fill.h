// Pieces shared by the fast fillers: the strip walk that splits every
// scanline of a band into background, border and interior, and the interior
// span fillers it can be given. Internal to the rotation engine.
//
// The AVX2 file includes this header: it declares types and functions only,
// nothing inline.
#ifndef ZELVAN_ROTATE_FAST_FILL_H_
#define ZELVAN_ROTATE_FAST_FILL_H_

#include <FreeImage.h>

#include "bilinear_rotation.h"
#include "rotation_kernel.h"

// Fills canvas pixels [begin, end) of the scanline of `line` at `row`.
// Every pixel in the range must be interior (see SplitScanline):
// 0 <= sx < W - 1 and 0 <= sy < H - 1, so no choice of neighbour and no
// clamp is needed.
typedef void (*InteriorSpanFiller)(const SourceView& source,
                                   const TurnGeometry& turn,
                                   const ScanlineTerms& line, BYTE* row,
                                   unsigned begin, unsigned end);

// The interior in plain C++, one pixel at a time.
void FillInteriorPortable(const SourceView& source, const TurnGeometry& turn,
                          const ScanlineTerms& line, BYTE* row,
                          unsigned begin, unsigned end);

// Fills the band like FillBandReference, walking it in vertical strips so
// that the source rows a strip touches stay in cache, and splitting each
// scanline of a strip into background runs (set in bulk), border pixels
// (the per-pixel rule) and an interior span (`fillInterior`).
void FillBandInStrips(const SourceView& source, const TurnGeometry& turn,
                      const CanvasBand& band, InteriorSpanFiller fillInterior);

#endif  // ZELVAN_ROTATE_FAST_FILL_H_
