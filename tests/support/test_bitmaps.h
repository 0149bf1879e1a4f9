// Small helpers for building and reading in-memory bitmaps in tests.
#ifndef ZELVAN_TESTS_TEST_BITMAPS_H_
#define ZELVAN_TESTS_TEST_BITMAPS_H_

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <random>

using BitmapPtr = std::unique_ptr<FIBITMAP, void (*)(FIBITMAP*)>;

inline void UnloadBitmap(FIBITMAP* image) { FreeImage_Unload(image); }

inline BitmapPtr Owned(FIBITMAP* image) {
  return BitmapPtr(image, UnloadBitmap);
}

// Byte k of pixel (column, scanline); scanline 0 is the first in memory.
inline BYTE& ByteAt(FIBITMAP* image, unsigned column, unsigned scanline,
                    unsigned k = 0) {
  const unsigned bytesPerPixel = FreeImage_GetBPP(image) / 8;
  return FreeImage_GetScanLine(image, static_cast<int>(scanline))
      [column * bytesPerPixel + k];
}

// A w x h bitmap of `bpp` bits whose pixel bytes come from a seeded
// generator; 8-bit bitmaps keep the library's default ascending grey ramp.
inline BitmapPtr RandomBitmap(unsigned w, unsigned h, unsigned bpp,
                              std::uint32_t seed) {
  BitmapPtr image = Owned(FreeImage_Allocate(static_cast<int>(w),
                                             static_cast<int>(h),
                                             static_cast<int>(bpp)));
  std::mt19937 rng(seed);
  for (unsigned r = 0; r < h; ++r) {
    for (unsigned c = 0; c < w; ++c) {
      for (unsigned k = 0; k < bpp / 8; ++k) {
        ByteAt(image.get(), c, r, k) = static_cast<BYTE>(rng() & 0xFF);
      }
    }
  }
  return image;
}

#endif  // ZELVAN_TESTS_TEST_BITMAPS_H_
