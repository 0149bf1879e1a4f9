// The band filler that is the rule written out plainly, one pixel at a
// time: what every faster filler is compared with.
#ifndef ZELVAN_ROTATE_INTERNAL_REFERENCE_FILL_H_
#define ZELVAN_ROTATE_INTERNAL_REFERENCE_FILL_H_

#include "rotate/bilinear_rotation.h"

// Fills canvas scanlines [band.first, band.first + band.count) by inverse
// mapping with the cosine and sine of the turn, and bilinear blending;
// pixels without a source get kBackgroundByte. Reads only the width *
// bytesPerPixel bytes of each source scanline, and writes only the
// canvasWidth * bytesPerPixel bytes of each band scanline.
void FillBandReference(const SourceView& source, const TurnGeometry& turn,
                       const CanvasBand& band);

#endif  // ZELVAN_ROTATE_INTERNAL_REFERENCE_FILL_H_
