// Uncompressed Windows bitmaps of 8 and 24 bits with the 40-byte info
// header, rows read straight into the bitmap on several threads. The
// library reads every row whole, padding included, and takes the resolution
// and (for 8 bits) the palette from the header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/internal/decoders.h"

namespace {

std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

FIBITMAP* DecodeBmp(const InputFile& file, unsigned threads) {
  // File header (14 bytes) and info header (40).
  unsigned char header[54];
  if (!ReadExactly(file, 0, header, sizeof header)) return nullptr;
  // "BA" files go to the library, as does every other header than the
  // 40-byte one.
  if (Le16(header) != 0x4D42 || Le32(header + 14) != 40) return nullptr;
  const std::uint32_t bitsOffset = Le32(header + 10);
  const auto width = static_cast<std::int32_t>(Le32(header + 18));
  const auto height = static_cast<std::int32_t>(Le32(header + 22));
  const std::uint16_t planes = Le16(header + 26);
  const std::uint16_t bitCount = Le16(header + 28);
  const std::uint32_t compression = Le32(header + 30);
  const auto xDots = static_cast<std::int32_t>(Le32(header + 38));
  const auto yDots = static_cast<std::int32_t>(Le32(header + 42));
  std::uint32_t colours = Le32(header + 46);
  if (planes != 1 || compression != 0 || (bitCount != 8 && bitCount != 24))
    return nullptr;
  // Widths and heights the library rejects or computes in overflowing int
  // arithmetic stay with it.
  if (width <= 0 || width > (1 << 24) || height == 0 ||
      height < -(1 << 24) || height > (1 << 24))
    return nullptr;
  const unsigned rows = static_cast<unsigned>(std::abs(height));
  const std::uint64_t pitch =
      ((std::uint64_t{static_cast<std::uint32_t>(width)} * bitCount + 31) /
       32) * 4;
  // The library reads the pixels as one block of height * pitch bytes (in
  // 32 bits) for a bottom-up file; a file cut short it fills only in part,
  // which is left to it.
  if (pitch * rows >= (std::uint64_t{1} << 31)) return nullptr;
  if (bitsOffset < sizeof header ||
      std::uint64_t{bitsOffset} + pitch * rows > file.size)
    return nullptr;

  RGBQUAD palette[256];
  if (bitCount == 8) {
    if (colours == 0 || colours > 256) colours = 256;
    // The library reads the palette from just after the header, whatever
    // the offset of the pixels.
    if (!ReadExactly(file, sizeof header, palette, colours * sizeof(RGBQUAD)))
      return nullptr;
  }

  FIBITMAP* image = AllocateLikeLibrary(width, height, bitCount);
  if (image == nullptr) return nullptr;
  FreeImage_SetDotsPerMeterX(image, static_cast<unsigned>(xDots));
  FreeImage_SetDotsPerMeterY(image, static_cast<unsigned>(yDots));
  if (bitCount == 8) {
    std::memcpy(FreeImage_GetPalette(image), palette,
                colours * sizeof(RGBQUAD));
  }
  BYTE* bits = FreeImage_GetBits(image);
  const bool bottomUp = height > 0;
  const bool read = ForEachRange(rows, threads, [&](unsigned first,
                                                    unsigned end) {
    if (bottomUp) {
      return ReadExactly(file, bitsOffset + pitch * first, bits + pitch * first,
                         static_cast<std::size_t>(pitch * (end - first)));
    }
    // Top-down: file row r is bitmap row rows - 1 - r.
    for (unsigned r = first; r < end; ++r) {
      if (!ReadExactly(file, bitsOffset + pitch * r,
                       bits + pitch * (rows - 1 - r),
                       static_cast<std::size_t>(pitch)))
        return false;
    }
    return true;
  });
  if (!read) {
    UnloadPicture(image);
    return nullptr;
  }
  return image;
}
