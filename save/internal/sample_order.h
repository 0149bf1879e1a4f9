// The order of a 24-bit pixel's samples: the library's bitmaps hold blue,
// green, red; the file holds red, green, blue.
#ifndef ZELVAN_SAVE_INTERNAL_SAMPLE_ORDER_H_
#define ZELVAN_SAVE_INTERNAL_SAMPLE_ORDER_H_

#include <cstddef>

// Swaps the first and third byte of each of the `bytes` / 3 pixels at
// `pixels` (`bytes` a multiple of 3), in place.
void SwapFirstAndThirdSamples(unsigned char* pixels, std::size_t bytes);

#endif  // ZELVAN_SAVE_INTERNAL_SAMPLE_ORDER_H_
