// The interior of the canvas four pixels per AVX2 vector: the strip walk's
// vector kernel. Built only on 64-bit x86, and run only where the CPU
// reports AVX2.
#ifndef ZELVAN_ROTATE_INTERNAL_INTERIOR_AVX2_H_
#define ZELVAN_ROTATE_INTERNAL_INTERIOR_AVX2_H_

#include "rotate/bilinear_rotation.h"
#include "rotate/internal/scanline_span.h"

#if ZELVAN_HAVE_AVX2_FILLER

// Source bytes read from each pixel's top-left neighbour onwards, in both
// of its source scanlines.
constexpr unsigned kAvx2LoadBytes = 8;

// Fills the leading pixels of `span` in whole groups of four and returns
// how many: (end - begin) rounded down to a multiple of 4. Every pixel of
// the span must be interior, with its kAvx2LoadBytes loads inside the rows.
unsigned FillInteriorAvx2(const SourceView& source, const TurnGeometry& turn,
                          const ScanlineSpan& span);

#endif

#endif  // ZELVAN_ROTATE_INTERNAL_INTERIOR_AVX2_H_
