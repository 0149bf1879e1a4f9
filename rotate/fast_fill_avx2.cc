// The interior of the canvas four pixels per AVX2 vector. The only file
// built with -mavx2, and it runs only where the CPU reports AVX2. It keeps
// the rule's arithmetic: the same double operations in the same order on the
// same operands, each rounded by itself (the file, like every other, is
// built with -ffp-contract=off, so no multiply-add is fused). To keep code
// built for AVX2 out of the portable paths, it includes no header with
// inline functions or templates besides the intrinsics.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "fast_fill.h"
#include "rotation_kernel.h"

namespace {

// Pixels whose positions are computed before their neighbours are loaded.
constexpr unsigned kChunkPixels = 32;

// Byte shuffle that moves byte m of each 64-bit lane to the bottom of the
// lane and clears the other seven bytes.
__m256i LaneByteSelector(int m) {
  const long long low = static_cast<long long>(0x8080808080808000ULL) | m;
  const long long high = static_cast<long long>(0x8080808080808000ULL) | (8 + m);
  return _mm256_set_epi64x(high, low, high, low);
}

// Each 64-bit lane holds an integer 0..255; returns it as a double, exactly:
// the bits 0x4330000000000000 | b are the double 2^52 + b, and subtracting
// 2^52 leaves b.
__attribute__((always_inline)) inline __m256d LanesToDouble(__m256i lanes) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(lanes, magic)),
                       _mm256_castsi256_pd(magic));
}

// Eight source bytes from each of four addresses, one address per 64-bit
// lane, in lane order.
__attribute__((always_inline)) inline __m256i LoadFourQuads(const BYTE* a0,
                                                           const BYTE* a1,
                                                           const BYTE* a2,
                                                           const BYTE* a3) {
  const __m128i q0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a0));
  const __m128i q1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a1));
  const __m128i q2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a2));
  const __m128i q3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a3));
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_unpacklo_epi64(q0, q1)),
      _mm_unpacklo_epi64(q2, q3), 1);
}

// Pixels [begin, end) of an interior span, end - begin a multiple of 4 and
// at most kChunkPixels, for a depth B that is a constant once inlined.
__attribute__((always_inline)) inline void FillChunk(
    const BYTE* srcBits, std::size_t srcPitch, unsigned W, unsigned B,
    BYTE* row, unsigned begin, unsigned end, double x0, double c, double s,
    double ys, double yc, double hw, double hh, int lastWideColumn) {
  alignas(32) int ixs[kChunkPixels];
  alignas(32) int iys[kChunkPixels];
  alignas(32) double fxs[kChunkPixels];
  alignas(32) double fys[kChunkPixels];
  int narrow[kChunkPixels / 4];
  const unsigned n = end - begin;

  // Positions first: sx = ((x * c) + ys) + hw, sy = (yc - (x * s)) + hh,
  // truncated by the truncating conversion, and the weights fx, fy.
  const __m256d cv = _mm256_set1_pd(c);
  const __m256d sv = _mm256_set1_pd(s);
  const __m256d ysv = _mm256_set1_pd(ys);
  const __m256d ycv = _mm256_set1_pd(yc);
  const __m256d hwv = _mm256_set1_pd(hw);
  const __m256d hhv = _mm256_set1_pd(hh);
  const __m128i lastWide = _mm_set1_epi32(lastWideColumn);
  // x0 + j is exact, and so is each further step of 4.
  __m256d x = _mm256_add_pd(_mm256_set1_pd(x0 + begin),
                            _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
  for (unsigned g = 0; g < n; g += 4) {
    const __m256d sx =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, cv), ysv), hwv);
    const __m256d sy =
        _mm256_add_pd(_mm256_sub_pd(ycv, _mm256_mul_pd(x, sv)), hhv);
    const __m128i ix = _mm256_cvttpd_epi32(sx);
    const __m128i iy = _mm256_cvttpd_epi32(sy);
    _mm_store_si128(reinterpret_cast<__m128i*>(ixs + g), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(iys + g), iy);
    _mm256_store_pd(fxs + g, _mm256_sub_pd(sx, _mm256_cvtepi32_pd(ix)));
    _mm256_store_pd(fys + g, _mm256_sub_pd(sy, _mm256_cvtepi32_pd(iy)));
    // A pixel whose 8-byte load would run past the W * B bytes of its row.
    narrow[g / 4] = _mm_movemask_epi8(_mm_cmpgt_epi32(ix, lastWide));
    x = _mm256_add_pd(x, _mm256_set1_pd(4.0));
  }

  // Then neighbours and blend, four pixels at a time. Source bytes
  // [ix * B, ix * B + 8) of scanlines iy and iy + 1 hold P00, P01 (bytes k
  // and B + k of the first) and P10, P11 (of the second).
  __m256i select0[3];
  __m256i select1[3];
  for (unsigned k = 0; k < B; ++k) {
    select0[k] = LaneByteSelector(static_cast<int>(k));
    select1[k] = LaneByteSelector(static_cast<int>(B + k));
  }
  const __m256d one = _mm256_set1_pd(1.0);
  for (unsigned g = 0; g < n; g += 4) {
    const unsigned j = begin + g;
    if (narrow[g / 4] != 0) {
      FillInteriorPortable(srcBits, srcPitch, W, B, row, j, j + 4, x0, c, s,
                           ys, yc, hw, hh);
      continue;
    }
    const BYTE* a[4];
    for (unsigned l = 0; l < 4; ++l) {
      a[l] = srcBits + static_cast<std::size_t>(iys[g + l]) * srcPitch +
             static_cast<std::size_t>(ixs[g + l]) * B;
    }
    const __m256i top = LoadFourQuads(a[0], a[1], a[2], a[3]);
    const __m256i under = LoadFourQuads(a[0] + srcPitch, a[1] + srcPitch,
                                        a[2] + srcPitch, a[3] + srcPitch);
    const __m256d fx = _mm256_load_pd(fxs + g);
    const __m256d fy = _mm256_load_pd(fys + g);
    const __m256d gx = _mm256_sub_pd(one, fx);
    const __m256d gy = _mm256_sub_pd(one, fy);
    __m128i bytes[3];
    for (unsigned k = 0; k < B; ++k) {
      const __m256d p00 = LanesToDouble(_mm256_shuffle_epi8(top, select0[k]));
      const __m256d p01 = LanesToDouble(_mm256_shuffle_epi8(top, select1[k]));
      const __m256d p10 =
          LanesToDouble(_mm256_shuffle_epi8(under, select0[k]));
      const __m256d p11 =
          LanesToDouble(_mm256_shuffle_epi8(under, select1[k]));
      const __m256d t = _mm256_add_pd(_mm256_mul_pd(p11, fx),
                                      _mm256_mul_pd(p10, gx));
      const __m256d b = _mm256_add_pd(_mm256_mul_pd(p01, fx),
                                      _mm256_mul_pd(p00, gx));
      const __m256d v = _mm256_add_pd(_mm256_mul_pd(t, fy),
                                      _mm256_mul_pd(b, gy));
      bytes[k] = _mm256_cvttpd_epi32(v);
    }
    BYTE* out = row + static_cast<std::size_t>(j) * B;
    if (B == 1) {
      const __m128i packed = _mm_shuffle_epi8(
          bytes[0], _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1));
      _mm_storeu_si32(out, packed);
    } else {
      // Byte k of pixel l into byte 3 * l + k: 12 bytes, stored as 8 + 4 so
      // that nothing past the span is written.
      const __m128i merged = _mm_or_si128(
          _mm_or_si128(bytes[0], _mm_slli_epi32(bytes[1], 8)),
          _mm_slli_epi32(bytes[2], 16));
      const __m128i packed = _mm_shuffle_epi8(
          merged, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1,
                                -1, -1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
      _mm_storeu_si32(out + 8, _mm_srli_si128(packed, 8));
    }
  }
}

__attribute__((always_inline)) inline void FillInteriorForDepth(
    const BYTE* srcBits, std::size_t srcPitch, unsigned W, unsigned B,
    BYTE* row, unsigned begin, unsigned end, double x0, double c, double s,
    double ys, double yc, double hw, double hh) {
  // The last column whose 8 bytes from ix * B lie inside the row; -1 when
  // the row is shorter than 8 bytes.
  const long long rowBytes = static_cast<long long>(W) * B;
  const long long wide = rowBytes >= 8 ? (rowBytes - 8) / B : -1;
  const int lastWideColumn = wide > 0x7fffffffLL ? 0x7fffffff
                                                 : static_cast<int>(wide);
  unsigned j = begin;
  while (end - j >= 4) {
    const unsigned quads = (end - j) & ~3u;
    const unsigned n = quads < kChunkPixels ? quads : kChunkPixels;
    FillChunk(srcBits, srcPitch, W, B, row, j, j + n, x0, c, s, ys, yc, hw,
              hh, lastWideColumn);
    j += n;
  }
  if (j < end) {
    FillInteriorPortable(srcBits, srcPitch, W, B, row, j, end, x0, c, s, ys,
                         yc, hw, hh);
  }
}

void FillInteriorAvx2(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                      unsigned B, BYTE* row, unsigned begin, unsigned end,
                      double x0, double c, double s, double ys, double yc,
                      double hw, double hh) {
  if (B == 1) {
    FillInteriorForDepth(srcBits, srcPitch, W, 1, row, begin, end, x0, c, s,
                         ys, yc, hw, hh);
  } else {
    FillInteriorForDepth(srcBits, srcPitch, W, 3, row, begin, end, x0, c, s,
                         ys, yc, hw, hh);
  }
}

}  // namespace

void FillRotatedAvx2(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                     unsigned H, unsigned B, BYTE* dstBits,
                     std::size_t dstPitch, unsigned nw, unsigned nh, double c,
                     double s) {
  FillRotatedInStrips(srcBits, srcPitch, W, H, B, dstBits, dstPitch, nw, nh,
                      c, s, FillInteriorAvx2);
}
