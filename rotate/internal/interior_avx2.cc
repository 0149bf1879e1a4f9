// The interior of the canvas four pixels per AVX2 vector. The only file
// built with -mavx2, and it runs only where the CPU reports AVX2. It keeps
// the rule's arithmetic: the same double operations in the same order on the
// same operands, each rounded by itself (the file, like every other, is
// built with -ffp-contract=off, so no multiply-add is fused). It calls
// nothing outside itself, and to keep code built for AVX2 out of the
// portable paths it includes no header with inline functions or templates
// besides the intrinsics; its own templates and inline functions live in an
// unnamed namespace, so no other file can link to their AVX2 code.
#include "rotate/internal/interior_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

// Pixels whose positions are computed before their neighbours are loaded.
constexpr unsigned kChunkPixels = 64;

// How many canvas scanlines ahead the source bytes are prefetched. The
// source rows that one strip's scanline crosses at an oblique angle are
// far apart, which the hardware prefetcher does not follow.
constexpr int kPrefetchScanlines = 8;

// Bytes become doubles exactly by the 2^52 trick: the 64-bit pattern
// 0x43300000000000bb is the double 2^52 + b, and subtracting 2^52 leaves b.
constexpr long long kTwoPow52Bits = 0x4330000000000000LL;

// Writes 0x30, 0x43 (the top bytes of 2^52) into bytes 6 and 7 of each
// 64-bit lane of a load. Those are never pixel bytes of the neighbour pair,
// which spans at most 2 * 3 bytes.
__attribute__((always_inline)) inline __m256i WithTwoPow52Bytes(__m256i quads) {
  return _mm256_blend_epi16(quads, _mm256_set1_epi64x(kTwoPow52Bits), 0x88);
}

// Byte shuffle that, in each 64-bit lane, moves byte m to the bottom, keeps
// bytes 6 and 7 and clears the rest: after WithTwoPow52Bytes the lane holds
// the double 2^52 + byte m.
__m256i LaneByteSelector(int m) {
  const long long low = static_cast<long long>(0x0706808080808000ULL) | m;
  const long long high =
      static_cast<long long>(0x0F0E808080808008ULL) | m;
  return _mm256_set_epi64x(high, low, high, low);
}

__attribute__((always_inline)) inline __m256d SelectedToDouble(
    __m256i quads, __m256i selector) {
  return _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_shuffle_epi8(quads, selector)),
      _mm256_castsi256_pd(_mm256_set1_epi64x(kTwoPow52Bits)));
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

// What every chunk of one span reads: the source, the turn's constants,
// the scanline's products and the prefetch distance.
struct SpanSetup {
  const BYTE* bits;
  std::size_t pitch;
  double c, s, hw, hh, x0;
  double ys, yc;
  // Byte distance, in the source, of the pixel kPrefetchScanlines canvas
  // scanlines below.
  std::uintptr_t prefetchAhead;
};

// Pixels [chunk.begin, chunk.end) of a span, end - begin a multiple of 4
// and at most kChunkPixels, for the depth B = source.bytesPerPixel.
template <unsigned B>
__attribute__((always_inline)) inline void FillChunk(const SpanSetup& setup,
                                                     const ScanlineSpan& chunk) {
  const BYTE* srcBits = setup.bits;
  const std::size_t srcPitch = setup.pitch;
  alignas(32) long long offsets[kChunkPixels];
  alignas(32) double fxs[kChunkPixels];
  alignas(32) double fys[kChunkPixels];
  const unsigned n = chunk.end - chunk.begin;

  // Positions first: sx = ((x * c) + ys) + hw, sy = (yc - (x * s)) + hh,
  // truncated toward zero (kept as doubles: the same integers the truncating
  // conversion gives), and the weights fx = sx - ix, fy = sy - iy.
  const __m256d cv = _mm256_set1_pd(setup.c);
  const __m256d sv = _mm256_set1_pd(setup.s);
  const __m256d ysv = _mm256_set1_pd(setup.ys);
  const __m256d ycv = _mm256_set1_pd(setup.yc);
  const __m256d hwv = _mm256_set1_pd(setup.hw);
  const __m256d hhv = _mm256_set1_pd(setup.hh);
  // The byte offset iy * pitch + ix * B of the top-left neighbour, formed in
  // doubles (exact: every term is an integer below 2^52) and read out as a
  // 64-bit integer by adding 2^52 and clearing its bits.
  const __m256d pitchv = _mm256_set1_pd(static_cast<double>(srcPitch));
  const __m256d bytesv = _mm256_set1_pd(static_cast<double>(B));
  const __m256d twoPow52 =
      _mm256_castsi256_pd(_mm256_set1_epi64x(kTwoPow52Bits));
  // x0 + j is exact, and so is each further step of 4.
  __m256d x = _mm256_add_pd(_mm256_set1_pd(setup.x0 + chunk.begin),
                            _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
  for (unsigned g = 0; g < n; g += 4) {
    const __m256d sx =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, cv), ysv), hwv);
    const __m256d sy =
        _mm256_add_pd(_mm256_sub_pd(ycv, _mm256_mul_pd(x, sv)), hhv);
    const __m256d ix =
        _mm256_round_pd(sx, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d iy =
        _mm256_round_pd(sy, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    _mm256_store_pd(fxs + g, _mm256_sub_pd(sx, ix));
    _mm256_store_pd(fys + g, _mm256_sub_pd(sy, iy));
    const __m256d offset = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(iy, pitchv), _mm256_mul_pd(ix, bytesv)),
        twoPow52);
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + g),
                       _mm256_xor_si256(_mm256_castpd_si256(offset),
                                        _mm256_castpd_si256(twoPow52)));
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
    const unsigned j = chunk.begin + g;
    const BYTE* a[4];
    for (unsigned l = 0; l < 4; ++l) a[l] = srcBits + offsets[g + l];
    const __m256i top =
        WithTwoPow52Bytes(LoadFourQuads(a[0], a[1], a[2], a[3]));
    const __m256i under = WithTwoPow52Bytes(
        LoadFourQuads(a[0] + srcPitch, a[1] + srcPitch, a[2] + srcPitch,
                      a[3] + srcPitch));
    // Prefetching never faults, so the address may lie outside the source.
    const std::uintptr_t ahead =
        reinterpret_cast<std::uintptr_t>(a[0]) + setup.prefetchAhead;
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + srcPitch), _MM_HINT_T0);
    const __m256d fx = _mm256_load_pd(fxs + g);
    const __m256d fy = _mm256_load_pd(fys + g);
    const __m256d gx = _mm256_sub_pd(one, fx);
    const __m256d gy = _mm256_sub_pd(one, fy);
    __m128i bytes[3];
    for (unsigned k = 0; k < B; ++k) {
      const __m256d p00 = SelectedToDouble(top, select0[k]);
      const __m256d p01 = SelectedToDouble(top, select1[k]);
      const __m256d p10 = SelectedToDouble(under, select0[k]);
      const __m256d p11 = SelectedToDouble(under, select1[k]);
      const __m256d t = _mm256_add_pd(_mm256_mul_pd(p11, fx),
                                      _mm256_mul_pd(p10, gx));
      const __m256d b = _mm256_add_pd(_mm256_mul_pd(p01, fx),
                                      _mm256_mul_pd(p00, gx));
      const __m256d v = _mm256_add_pd(_mm256_mul_pd(t, fy),
                                      _mm256_mul_pd(b, gy));
      bytes[k] = _mm256_cvttpd_epi32(v);
    }
    BYTE* out = chunk.row + static_cast<std::size_t>(j) * B;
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

// Whole groups of four pixels from the start of `span`, in chunks, for the
// depth B = source.bytesPerPixel; returns how many pixels it filled.
template <unsigned B>
__attribute__((always_inline)) inline unsigned FillInteriorForDepth(
    const SourceView& source, const TurnGeometry& turn,
    const ScanlineSpan& span) {
  const double c = turn.c;
  const double s = turn.s;
  // Byte distance, in the source, of the pixel kPrefetchScanlines canvas
  // scanlines below: y grows by that much, so sx by about that times s and
  // sy by that times c.
  const double down = kPrefetchScanlines;
  const long long aheadRows =
      static_cast<long long>(down * c + (c < 0 ? -0.5 : 0.5));
  const long long aheadColumns =
      static_cast<long long>(down * s + (s < 0 ? -0.5 : 0.5));
  const SpanSetup setup = {
      source.bits, source.pitch, c, s, turn.hw, turn.hh, turn.x0,
      span.line.ys, span.line.yc,
      static_cast<std::uintptr_t>(
          aheadRows * static_cast<long long>(source.pitch) + aheadColumns * B)};
  const unsigned groups = (span.end - span.begin) & ~3u;
  const unsigned end = span.begin + groups;
  for (unsigned j = span.begin; j < end; j += kChunkPixels) {
    const unsigned n = end - j < kChunkPixels ? end - j : kChunkPixels;
    FillChunk<B>(setup, ScanlineSpan{span.line, span.row, j, j + n});
  }
  return groups;
}

}  // namespace

unsigned FillInteriorAvx2(const SourceView& source, const TurnGeometry& turn,
                          const ScanlineSpan& span) {
  if (span.end <= span.begin) return 0;
  if (source.bytesPerPixel == 1) return FillInteriorForDepth<1>(source, turn, span);
  return FillInteriorForDepth<3>(source, turn, span);
}
