// The strips' own encoder against libtiff's: arbitrary strips of arbitrary
// pictures (8-bit palette indices without the predictor, 8-bit grey and
// 24-bit RGB with it) compressed both ways; any difference aborts.
//
// Input: byte 0 picks the picture's kind, bytes 1-2 its width, byte 3 the
// rows per strip, byte 4 how many times each later byte is repeated (long
// runs reach the full table and the ratio checks from short inputs); the
// rest are the rows' bytes, repeated to fill whole rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tiff/strip_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  TiffTarget target;
  TiffPicture& picture = target.picture;
  switch (data[0] % 4) {
    case 0:
      picture.bitsPerPixel = 8;
      picture.colorType = FIC_PALETTE;
      break;
    case 1:
      picture.bitsPerPixel = 8;
      picture.colorType = FIC_MINISBLACK;
      break;
    case 2:
      picture.bitsPerPixel = 8;
      picture.colorType = FIC_MINISWHITE;
      break;
    default:
      picture.bitsPerPixel = 24;
      picture.colorType = FIC_RGB;
  }
  picture.width = 1 + ((data[1] | data[2] << 8) % 8192);
  const unsigned repeat = 1 + data[4] % 64;
  std::vector<BYTE> body;
  for (std::size_t i = 5; i < size; ++i) body.insert(body.end(), repeat, data[i]);
  const std::size_t rowBytes = std::size_t{picture.width} * picture.bitsPerPixel / 8;
  const unsigned rows =
      static_cast<unsigned>(std::min<std::size_t>((body.size() + rowBytes - 1) / rowBytes, 64));
  picture.height = rows;
  std::vector<BYTE> pixels(rows * rowBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = body[i % body.size()];
  target.name = "fuzz.tif";
  target.layout.rowBytes = rowBytes;
  target.layout.rowsPerStrip = 1 + data[3] % 16;
  target.layout.stripCount = (rows + target.layout.rowsPerStrip - 1) / target.layout.rowsPerStrip;

  static StripScratch scratch;  // reused, as a worker reuses it
  CompressedStrips own;
  CompressedStrips libtiff;
  const RowBlock block{pixels.data(), rows};
  if (!CompressStrips(target, block, scratch, own) ||
      !CompressStripsWithLibtiff(target, block, libtiff))
    return 0;  // no memory
  if (own.sizes != libtiff.sizes || own.bytes != libtiff.bytes) {
    std::fprintf(stderr, "strip encoders differ: %u x %u, %u bits, %u rows per strip\n",
                 picture.width, rows, picture.bitsPerPixel, target.layout.rowsPerStrip);
    std::abort();
  }
  return 0;
}
