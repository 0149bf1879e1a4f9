// The pixel loops of the rotation engine on raw buffers, apart from the
// library's bitmap container, so that tests can place guard bytes around a
// source and compare fillers directly. All fillers take the same arguments
// and write the same bytes; they differ only in speed.
#ifndef ZELVAN_ROTATE_ROTATION_KERNEL_H_
#define ZELVAN_ROTATE_ROTATION_KERNEL_H_

#include <FreeImage.h>

#include <cstddef>

// Fills the nw x nh canvas at dstBits (B bytes per pixel, scanline r at
// dstBits + r * dstPitch) from the W x H source at srcBits by inverse
// mapping with cosine c and sine s of the inverse angle, and bilinear
// blending; pixels without a source get kBackgroundByte. Reads only the
// W * B bytes of each of the H source scanlines, and writes only the nw * B
// bytes of each canvas scanline. This is the rule written out plainly, one
// pixel at a time.
void FillRotatedReference(const BYTE* srcBits, std::size_t srcPitch,
                          unsigned W, unsigned H, unsigned B, BYTE* dstBits,
                          std::size_t dstPitch, unsigned nw, unsigned nh,
                          double c, double s);

// The same canvas, filled in vertical strips with each scanline split into
// background runs, a border band computed by the per-pixel rule and an
// interior span without neighbour choice or clamps. Plain C++.
void FillRotatedPortable(const BYTE* srcBits, std::size_t srcPitch,
                         unsigned W, unsigned H, unsigned B, BYTE* dstBits,
                         std::size_t dstPitch, unsigned nw, unsigned nh,
                         double c, double s);

#if ZELVAN_HAVE_AVX2_FILLER
// The strip walk of FillRotatedPortable with the interior computed four
// pixels per AVX2 vector. Call only where Avx2FillerAvailable() is true.
void FillRotatedAvx2(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                     unsigned H, unsigned B, BYTE* dstBits,
                     std::size_t dstPitch, unsigned nw, unsigned nh, double c,
                     double s);
#endif

// True when the AVX2 filler is built in and this CPU can run it; asks the
// CPU on every call.
bool Avx2FillerAvailable();

// The filler for this CPU: FillRotatedAvx2 where available, otherwise
// FillRotatedPortable.
void FillRotatedFast(const BYTE* srcBits, std::size_t srcPitch, unsigned W,
                     unsigned H, unsigned B, BYTE* dstBits,
                     std::size_t dstPitch, unsigned nw, unsigned nh, double c,
                     double s);

#endif  // ZELVAN_ROTATE_ROTATION_KERNEL_H_
