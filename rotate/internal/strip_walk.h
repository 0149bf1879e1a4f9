// The fast band fill: each band walked in strips of columns, so that the
// source rows a strip touches stay in cache, and each scanline of a strip
// split into background runs (set in bulk), border pixels (the per-pixel
// rule) and an interior span without neighbour choice or clamps.
#ifndef ZELVAN_ROTATE_INTERNAL_STRIP_WALK_H_
#define ZELVAN_ROTATE_INTERNAL_STRIP_WALK_H_

#include "rotate/bilinear_rotation.h"
#include "rotate/internal/scanline_span.h"

// A vector kernel for interior spans: fills the leading pixels of `span`
// that it can do in whole vector groups and returns how many it filled.
// It may read `loadBytes` source bytes from each pixel's top-left neighbour
// onwards, in both source scanlines; the walk gives it only pixels where
// that stays inside the row. No kernel (fill == nullptr): plain C++ only.
struct VectorInterior {
  unsigned (*fill)(const SourceView& source, const TurnGeometry& turn,
                   const ScanlineSpan& span);
  unsigned loadBytes;
};

// Fills the band like FillBandReference. Interior spans go to `vector`
// where it can take them and are finished in plain C++.
void FillBandInStrips(const SourceView& source, const TurnGeometry& turn,
                      const CanvasBand& band, const VectorInterior& vector);

#endif  // ZELVAN_ROTATE_INTERNAL_STRIP_WALK_H_
