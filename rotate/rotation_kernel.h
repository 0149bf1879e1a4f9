// The band fillers of the rotation engine, apart from the library's bitmap
// container, so that tests can place guard bytes around a source and compare
// fillers directly. All band fillers take the same arguments and write the
// same bytes; they differ only in speed. Internal to the rotation engine.
//
// The AVX2 file includes this header: it declares types and functions only,
// nothing inline.
#ifndef ZELVAN_ROTATE_ROTATION_KERNEL_H_
#define ZELVAN_ROTATE_ROTATION_KERNEL_H_

#include <FreeImage.h>

#include "bilinear_rotation.h"

// The two products of one canvas scanline that every pixel of it uses:
// ys = y * s and yc = y * c, where y = y0 + i is the scanline's offset from
// the canvas centre.
struct ScanlineTerms {
  double ys;
  double yc;
};

// A band filler: fills canvas scanlines [band.first, band.first +
// band.count) of the turn of `source` described by `turn`.
typedef void (*BandFiller)(const SourceView& source, const TurnGeometry& turn,
                           const CanvasBand& band);

// Fills the band by inverse mapping with the cosine and sine of the turn,
// and bilinear blending; pixels without a source get kBackgroundByte. Reads
// only the width * bytesPerPixel bytes of each source scanline, and writes
// only the canvasWidth * bytesPerPixel bytes of each band scanline. This is
// the rule written out plainly, one pixel at a time. Ignores turn.interior.
void FillBandReference(const SourceView& source, const TurnGeometry& turn,
                       const CanvasBand& band);

// The same band, filled in vertical strips with each scanline split into
// background runs, a border band computed by the per-pixel rule and an
// interior span without neighbour choice or clamps. Plain C++.
void FillBandPortable(const SourceView& source, const TurnGeometry& turn,
                      const CanvasBand& band);

#if ZELVAN_HAVE_AVX2_FILLER
// The strip walk of FillBandPortable with the interior computed four pixels
// per AVX2 vector. Call only where Avx2FillerAvailable() is true.
void FillBandAvx2(const SourceView& source, const TurnGeometry& turn,
                  const CanvasBand& band);
#endif

// True when the AVX2 filler is built in and this CPU can run it; asks the
// CPU on every call (PlanTurn asks once per turn).
bool Avx2FillerAvailable();

#endif  // ZELVAN_ROTATE_ROTATION_KERNEL_H_
