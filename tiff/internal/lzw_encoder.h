// The strips' own encoder: libtiff's LZW, code for code, and its horizontal
// predictor for 8-bit samples, without a libtiff handle.
//
// libtiff's encoder keeps its dictionary in a hash table; which string has
// which code depends only on the order in which strings are first seen, not
// on how they are looked up, so any exact dictionary gives the same codes.
// What must match is the rest: a clear code first, codes 9 to 12 bits wide
// written from the top bit down, one bit wider once the next code would not
// fit, a clear code when code 4094 would be handed out, the ratio check
// every 10000 input bytes that clears the table when compression has not
// improved, the last string, and the end code, padded with zero bits.
#ifndef ZELVAN_TIFF_INTERNAL_LZW_ENCODER_H_
#define ZELVAN_TIFF_INTERNAL_LZW_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "tiff/strip_file.h"  // LzwDictionary

// What an encoding did, for the tests: how often the ratio was checked,
// and how often the table was cleared because it was full and because the
// ratio check found no gain; how many strings were kept apart because the
// slots from their first one on were all taken, and how often a string
// was found among them.
struct LzwCounts {
  unsigned ratioChecks = 0;
  unsigned fullClears = 0;
  unsigned ratioClears = 0;
  unsigned farStrings = 0;
  unsigned farFinds = 0;
};

// The slot in which the string of a prefix code and a byte is looked for
// first: for the tests, which crowd strings onto one slot.
std::uint32_t LzwFirstSlot(unsigned prefix, unsigned byte);

// The most bytes EncodeLzw writes for `size` input bytes.
std::size_t LzwBound(std::size_t size);

// Encodes `size` bytes at `in` as one strip into `out`, which has room for
// LzwBound(size) bytes; returns the bytes written. Throws std::bad_alloc
// when the dictionary cannot have its memory.
std::size_t EncodeLzw(LzwDictionary& dictionary, const std::uint8_t* in,
                      std::size_t size, std::uint8_t* out,
                      LzwCounts* counts = nullptr);

// libtiff's horizontal differencing of `rows` rows of `rowBytes` bytes at
// `in` into `out`: in each row, every byte less the byte `stride` before
// it, modulo 256; the first `stride` bytes as they are.
void DifferenceRows(const std::uint8_t* in, std::size_t rows,
                    std::size_t rowBytes, unsigned stride, std::uint8_t* out);

#endif  // ZELVAN_TIFF_INTERNAL_LZW_ENCODER_H_
