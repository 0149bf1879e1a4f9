// The pieces of one canvas scanline that the fillers below the band level
// pass around. Types only, nothing inline, so that the AVX2 file can
// include it without taking code built for AVX2 into the portable paths.
#ifndef ZELVAN_ROTATE_INTERNAL_SCANLINE_SPAN_H_
#define ZELVAN_ROTATE_INTERNAL_SCANLINE_SPAN_H_

#include <FreeImage.h>

// The two products of one canvas scanline that every pixel of it uses:
// ys = y * s and yc = y * c, where y = y0 + i is the scanline's offset from
// the canvas centre.
struct ScanlineTerms {
  double ys;
  double yc;
};

// Canvas columns [begin, end) of one scanline.
struct ColumnRange {
  unsigned begin;
  unsigned end;
};

// Canvas pixels [begin, end) of the scanline of `line`, whose bytes start at
// `row` (pixel j at row + j * bytesPerPixel).
struct ScanlineSpan {
  ScanlineTerms line;
  BYTE* row;
  unsigned begin;
  unsigned end;
};

#endif  // ZELVAN_ROTATE_INTERNAL_SCANLINE_SPAN_H_
