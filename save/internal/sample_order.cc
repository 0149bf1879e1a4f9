#include "save/internal/sample_order.h"

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void SwapFirstAndThirdSamples(unsigned char* pixels, std::size_t bytes) {
  unsigned char* px = pixels;
  unsigned char* const end = pixels + bytes;
#if defined(__SSE2__)
  // Four pixels a step, in one 16-byte load and store: byte 3k takes byte
  // 3k + 2 (the vector moved down two bytes), byte 3k + 2 takes byte 3k
  // (moved up two), bytes 3k + 1 and the four after the fourth pixel stay.
  // A byte-at-a-time swap costs about half as much as filling the band.
  const __m128i first = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0,
                                      0, 0, 0, 0);
  const __m128i third = _mm_slli_si128(first, 2);
  const __m128i kept = _mm_xor_si128(_mm_or_si128(first, third),
                                     _mm_set1_epi8(-1));
  while (end - px >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i swapped = _mm_or_si128(
        _mm_and_si128(v, kept),
        _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), first),
                     _mm_and_si128(_mm_slli_si128(v, 2), third)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), swapped);
    px += 12;
  }
#endif
  for (; px < end; px += 3) std::swap(px[0], px[2]);
}
