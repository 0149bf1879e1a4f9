#include "save/internal/sample_order.h"

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Byte j of the mask is set where (phase + j) % 3 == residue: the bytes of
// a 16-byte vector that start at offset `phase` (mod 3) of the pixels.
__m128i EveryThird(int phase, int residue) {
  alignas(16) unsigned char bytes[16];
  for (int j = 0; j < 16; ++j)
    bytes[j] = (phase + j) % 3 == residue ? 0xFF : 0;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}
#endif

}  // namespace

void SwapFirstAndThirdSamples(unsigned char* pixels, std::size_t bytes) {
  unsigned char* px = pixels;
  unsigned char* const end = pixels + bytes;
#if defined(__SSE2__)
  // Sixteen pixels a step, in three 16-byte vectors loaded before any is
  // stored: byte 3k takes byte 3k + 2 (the bytes moved down two, across
  // into the vector below), byte 3k + 2 takes byte 3k (moved up two), byte
  // 3k + 1 stays. A byte-at-a-time swap cost about half as much as filling
  // the band.
  if (end - px >= 48) {
    __m128i first[3], middle[3], third[3];
    for (int k = 0; k < 3; ++k) {
      first[k] = EveryThird(16 * k, 0);
      middle[k] = EveryThird(16 * k, 1);
      third[k] = EveryThird(16 * k, 2);
    }
    while (end - px >= 48) {
      auto* v = reinterpret_cast<__m128i*>(px);
      const __m128i a = _mm_loadu_si128(v);
      const __m128i b = _mm_loadu_si128(v + 1);
      const __m128i c = _mm_loadu_si128(v + 2);
      // in[i + 2] and in[i - 2] for each vector's bytes.
      const __m128i aDown = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14));
      const __m128i bDown = _mm_or_si128(_mm_srli_si128(b, 2), _mm_slli_si128(c, 14));
      const __m128i cDown = _mm_srli_si128(c, 2);
      const __m128i aUp = _mm_slli_si128(a, 2);
      const __m128i bUp = _mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14));
      const __m128i cUp = _mm_or_si128(_mm_slli_si128(c, 2), _mm_srli_si128(b, 14));
      _mm_storeu_si128(v, _mm_or_si128(_mm_and_si128(a, middle[0]),
          _mm_or_si128(_mm_and_si128(aDown, first[0]), _mm_and_si128(aUp, third[0]))));
      _mm_storeu_si128(v + 1, _mm_or_si128(_mm_and_si128(b, middle[1]),
          _mm_or_si128(_mm_and_si128(bDown, first[1]), _mm_and_si128(bUp, third[1]))));
      _mm_storeu_si128(v + 2, _mm_or_si128(_mm_and_si128(c, middle[2]),
          _mm_or_si128(_mm_and_si128(cDown, first[2]), _mm_and_si128(cUp, third[2]))));
      px += 48;
    }
  }
#endif
  for (; px < end; px += 3) std::swap(px[0], px[2]);
}
