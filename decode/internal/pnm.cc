// Raw grey maps (P5) and pixel maps (P6) of at most 255 levels. The library
// reads the header's numbers with its own rules (a '#' comment only where
// a number is looked for, one character eaten after each number) and scales
// every sample as 255 * level / maxval in int arithmetic.
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/internal/decoders.h"

namespace {

// The header's bytes and where the next one is read.
struct HeaderReader {
  const unsigned char* bytes;
  std::size_t size;
  std::size_t at = 0;
  bool Next(char* c) {
    if (at >= size) return false;
    *c = static_cast<char>(bytes[at++]);
    return true;
  }
};

// The library's number reader; false where it would fail, or the number
// has more digits than its int arithmetic holds.
bool ReadNumber(HeaderReader* in, int* value) {
  char c = 0;
  if (!in->Next(&c)) return false;
  for (;;) {
    if (c == '#') {
      bool first = true;
      for (;;) {
        if (!in->Next(&c)) return false;
        if (first && c == ' ') {
          first = false;
        } else if (c == '\n') {
          break;
        }
      }
    }
    if (c >= '0' && c <= '9') break;
    if (!in->Next(&c)) return false;
  }
  int number = 0;
  int digits = 0;
  for (;;) {
    number = number * 10 + (c - '0');
    if (++digits > 8) return false;
    if (!in->Next(&c)) return false;
    if (c < '0' || c > '9') break;
  }
  *value = number;
  return true;
}

}  // namespace

FIBITMAP* DecodePnm(const InputFile& file, unsigned threads) {
  // The header must lie within the first bytes; a longer one (comments)
  // goes to the library.
  unsigned char start[4096];
  const std::size_t length =
      file.size < sizeof start ? static_cast<std::size_t>(file.size)
                               : sizeof start;
  if (!ReadExactly(file, 0, start, length) || length < 2) return nullptr;
  if (start[0] != 'P' || (start[1] != '5' && start[1] != '6')) return nullptr;
  const bool colour = start[1] == '6';
  HeaderReader in{start, length, 2};
  int width = 0;
  int height = 0;
  int maxval = 0;
  if (!ReadNumber(&in, &width) || !ReadNumber(&in, &height) ||
      !ReadNumber(&in, &maxval))
    return nullptr;
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 255)
    return nullptr;
  const unsigned channels = colour ? 3 : 1;
  const std::uint64_t rowBytes = std::uint64_t{unsigned(width)} * channels;
  const std::uint64_t dataStart = in.at;
  // A file cut short the library fills with repeated samples; left to it.
  if (dataStart + rowBytes * unsigned(height) > file.size) return nullptr;

  FIBITMAP* image = AllocateLikeLibrary(width, height, colour ? 24 : 8);
  if (image == nullptr) return nullptr;
  BYTE* bits = FreeImage_GetBits(image);
  const unsigned pitch = FreeImage_GetPitch(image);
  // 255 * level / maxval for every level a byte holds.
  BYTE scale[256];
  for (int level = 0; level < 256; ++level)
    scale[level] = static_cast<BYTE>((255 * level) / maxval);
  const unsigned rows = static_cast<unsigned>(height);
  const bool read = ForEachRange(rows, threads, [&](unsigned first,
                                                    unsigned end) {
    std::vector<unsigned char> line(static_cast<std::size_t>(rowBytes));
    for (unsigned r = first; r < end; ++r) {
      if (!ReadExactly(file, dataStart + rowBytes * r, line.data(),
                       line.size()))
        return false;
      // File rows run top-down, bitmap rows bottom-up.
      BYTE* out = bits + std::size_t{pitch} * (rows - 1 - r);
      if (!colour) {
        for (std::size_t x = 0; x < line.size(); ++x) out[x] = scale[line[x]];
      } else {
        for (std::size_t x = 0; x < line.size(); x += 3) {
          out[x + FI_RGBA_RED] = scale[line[x]];
          out[x + FI_RGBA_GREEN] = scale[line[x + 1]];
          out[x + FI_RGBA_BLUE] = scale[line[x + 2]];
        }
      }
    }
    return true;
  });
  if (!read) {
    UnloadPicture(image);
    return nullptr;
  }
  return image;
}
