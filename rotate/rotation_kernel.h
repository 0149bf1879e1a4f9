// The pixel loop of the rotation engine on raw buffers, apart from the
// library's bitmap container, so that tests can place guard bytes around a
// source and compare fillers directly.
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

#endif  // ZELVAN_ROTATE_ROTATION_KERNEL_H_
