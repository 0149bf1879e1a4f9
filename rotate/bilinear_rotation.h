// Rotation engine: turns an 8- or 24-bit standard bitmap about its centre
// with double-precision bilinear interpolation. No I/O, no printing.
#ifndef ZELVAN_ROTATE_BILINEAR_ROTATION_H_
#define ZELVAN_ROTATE_BILINEAR_ROTATION_H_

#include <FreeImage.h>

// Degrees to radians with the sign reversed: the engine maps canvas pixels
// back into the source, which is the inverse of the user's turn.
constexpr double kAngleFactor = -0.017453292519943295;

// Every byte of a canvas pixel that no source pixel maps to.
constexpr BYTE kBackgroundByte = 255;

// Writes the size of the canvas that holds `source` turned by `degrees`.
// Writes 0 x 0 when the size is not a finite number (an infinite or NaN
// angle), so that no undefined float-to-integer conversion happens.
void ComputeRotatedSize(FIBITMAP* source, double degrees,
                        unsigned& outWidth, unsigned& outHeight);

// Returns a new canvas holding `source` turned by `degrees` (positive turns
// clockwise on screen), owned by the caller, or nullptr when no canvas can
// be made. `source` must be FIT_BITMAP with 8 or 24 bits per pixel.
FIBITMAP* RotateBilinear(FIBITMAP* source, double degrees);

#endif  // ZELVAN_ROTATE_BILINEAR_ROTATION_H_
