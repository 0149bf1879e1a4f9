// Rotation engine: turns an 8- or 24-bit standard bitmap about its centre
// with double-precision bilinear interpolation. No I/O, no printing.
//
// The canvas can be made whole (RotateBilinear) or band by band: PlanTurn
// fixes the geometry of a turn once, FastestBandFiller picks the filler
// once, and FillCanvasBand then fills any band of canvas scanlines, in any
// order and from any number of threads, with exactly the bytes the whole
// canvas has there.
#ifndef ZELVAN_ROTATE_BILINEAR_ROTATION_H_
#define ZELVAN_ROTATE_BILINEAR_ROTATION_H_

#include <FreeImage.h>

#include <cstddef>

// Degrees to radians with the sign reversed: the engine maps canvas pixels
// back into the source, which is the inverse of the user's turn.
constexpr double kAngleFactor = -0.017453292519943295;

// Every byte of a canvas pixel that no source pixel maps to.
constexpr BYTE kBackgroundByte = 255;

// The source as the engine reads it: scanline r at bits + r * pitch. Only
// the width * bytesPerPixel bytes of each of the height scanlines are read.
struct SourceView {
  const BYTE* bits;
  std::size_t pitch;
  unsigned width;
  unsigned height;
  unsigned bytesPerPixel;  // 1 or 3
};

// What one turn needs beyond the source, fixed before the first pixel.
struct TurnGeometry {
  unsigned canvasWidth;   // nw
  unsigned canvasHeight;  // nh
  double c, s;            // cosine and sine of the inverse angle
  double hw, hh;          // W * 0.5, H * 0.5
  double x0, y0;          // -(nw * 0.5), -(nh * 0.5)
};

// Canvas scanlines [first, first + count), scanline first + k at
// bits + k * pitch. pitch may be negative (a caller that wants the rows
// top-down, in file order, points bits at the last row of its buffer).
// Only the canvasWidth * bytesPerPixel bytes of each row are written.
struct CanvasBand {
  BYTE* bits;
  std::ptrdiff_t pitch;
  unsigned first;
  unsigned count;
};

// Writes the size of the canvas that holds `source` turned by `degrees`.
// Writes 0 x 0 when the size is not a finite number (an infinite or NaN
// angle), so that no undefined float-to-integer conversion happens.
void ComputeRotatedSize(FIBITMAP* source, double degrees,
                        unsigned& outWidth, unsigned& outHeight);

// The view of `source`'s pixels that FillCanvasBand reads.
SourceView ViewSource(FIBITMAP* source);

// The lowest source row (bitmap row index, bottom-up) that canvas
// scanlines [first, first + count) may read, for a source of `width` x
// `height`; with a margin, so that it is never above a row the fill reads.
unsigned LowestSourceRowOfBand(const TurnGeometry& turn, unsigned height,
                               unsigned width, unsigned first,
                               unsigned count);

// Fills `turn` for `source` turned by `degrees`. Returns false when there is
// no canvas: a size of 0 (non-finite angle) or one above INT_MAX.
bool PlanTurn(FIBITMAP* source, double degrees, TurnGeometry& turn);

// The ways a band can be filled. Every one writes the same bytes; they
// differ only in speed.
enum class BandFiller {
  kReference,  // the rule written out plainly, one pixel at a time
  kPortable,   // scanlines split into background, border and interior, in
               // strips of columns that keep the source rows in cache
  kAvx2,       // the same walk, the interior four pixels per AVX2 vector
};

// Whether this build and this CPU can run `filler`. Asks the CPU.
bool BandFillerRuns(BandFiller filler);

// The fastest filler this build and this CPU run. Asks the CPU: choose once
// per turn and hand the choice to every band.
BandFiller FastestBandFiller();

// Fills the band with exactly the bytes the whole-canvas fill gives those
// scanlines, using `filler`, which must run here (BandFillerRuns).
// Thread-safe: reads only the source and the geometry, writes only the band.
// The band's scanlines must lie inside the canvas.
void FillCanvasBand(BandFiller filler, const SourceView& source,
                    const TurnGeometry& turn, const CanvasBand& band);

// The 256-entry grey ramp of an 8-bit canvas (descending for a
// FIC_MINISWHITE source, ascending otherwise); blue, green, red written,
// rgbReserved left untouched. RotateBilinear uses it too.
void FillCanvasPalette(FIBITMAP* source, RGBQUAD* palette);

// Returns a new canvas holding `source` turned by `degrees` (positive turns
// clockwise on screen), owned by the caller, or nullptr when no canvas can
// be made. `source` must be FIT_BITMAP with 8 or 24 bits per pixel.
FIBITMAP* RotateBilinear(FIBITMAP* source, double degrees);

#endif  // ZELVAN_ROTATE_BILINEAR_ROTATION_H_
