// The TIFF file of a picture, written strip by strip on libtiff: the same
// tags, the same strips and so the same bytes as the image library's TIFF
// writer with flags 0 gives for that picture, but with the strips compressed
// apart from the file (on any thread) and appended in order.
//
// Why this is exact: the library writes through the same libtiff, with LZW
// and the horizontal predictor. LZW starts a fresh table at every strip and
// the predictor works within a row, so a strip compressed on its own is
// byte for byte the strip the library writes; raw strips appended in order
// land at the offsets its scanline writes give them, and the directory is
// libtiff's own.
#ifndef ZELVAN_APP_TIFF_STRIPS_H_
#define ZELVAN_APP_TIFF_STRIPS_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct tiff TIFF;

// Everything the file says about a picture besides its pixels.
struct TiffPicture {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bitsPerPixel = 0;  // 8 or 24
  // FIC_MINISBLACK or FIC_MINISWHITE (grey ramps), FIC_PALETTE or FIC_RGB.
  FREE_IMAGE_COLOR_TYPE colorType = FIC_MINISBLACK;
  RGBQUAD palette[256] = {};  // read for FIC_PALETTE only
  unsigned dotsPerMeterX = 0;
  unsigned dotsPerMeterY = 0;
};

// The picture as the library's TIFF writer sees `image`, a standard bitmap
// of 8 or 24 bits per pixel.
TiffPicture DescribeBitmap(FIBITMAP* image);

// How the file cuts the picture: rowsPerStrip rows of rowBytes bytes (the
// samples of a row in file order: R, G, B for 24 bits), the last strip
// possibly shorter.
struct StripLayout {
  unsigned rowsPerStrip = 0;
  std::size_t rowBytes = 0;
  unsigned stripCount = 0;
};

// The strip layout libtiff chooses by default for `picture`: about 8 KiB
// of rows per strip, at least one row, not clamped to the height. All zero
// when libtiff cannot be asked (no memory).
StripLayout PlanStrips(const TiffPicture& picture);

// Strips compressed for the file, one after the other, with their sizes.
struct CompressedStrips {
  std::vector<BYTE> bytes;
  std::vector<std::uint64_t> sizes;
};

// Compresses `rowCount` rows at `rows` (top-down, file order, rowBytes each),
// which start at a strip boundary, into `out` (replacing its content): one
// strip per rowsPerStrip rows. Returns false, after libtiff has said why on
// standard error, when compression fails (no memory for the encoder).
bool CompressStrips(const TiffPicture& picture, const StripLayout& layout,
                    const BYTE* rows, unsigned rowCount, CompressedStrips& out);

// The open output file: a TIFF handle over a file descriptor that the
// caller owns. Every libtiff message for this handle goes to standard error
// as libtiff prints it, and any error makes the file failed.
class TiffStripFile {
 public:
  TiffStripFile() = default;
  TiffStripFile(const TiffStripFile&) = delete;
  TiffStripFile& operator=(const TiffStripFile&) = delete;
  ~TiffStripFile();

  // Starts the file at offset 0 of `fd`, which must be empty: a classic
  // TIFF, or a BigTIFF (64-bit offsets) when `bigTiff`. Sets every tag.
  bool Open(int fd, const TiffPicture& picture, bool bigTiff);

  // Appends the next strips, in order from strip 0.
  bool AppendStrips(const CompressedStrips& strips);

  // Turns the classic TIFF written so far into the start of a BigTIFF with
  // the same tags and the same strips, in place: the strips move up by the
  // 8 bytes that the larger header needs and are not compressed again.
  // Appending then goes on as before.
  bool SwitchToBigTiff(const TiffPicture& picture);

  // Bytes written so far: where the next strip lands.
  std::uint64_t Size() const;

  // Writes the directory and every buffered byte. True when every libtiff
  // call and every write has succeeded.
  bool Finish();

  // Whether a write to the file has failed. Any other failure of the calls
  // above is libtiff's, which has no other cause than a lack of memory.
  bool WriteFailed() const;

  // The buffered file under the handle (defined in the .cc).
  struct Sink;

 private:
  Sink* sink_ = nullptr;
  TIFF* tiff_ = nullptr;
  unsigned nextStrip_ = 0;
};

// The last byte offset a classic TIFF can address (32-bit offsets).
constexpr std::uint64_t kClassicTiffLimit = 0xFFFFFFFFull;

// Whether a classic TIFF whose offsets may reach `limit` can hold strip
// data of `dataBytes` bytes in `stripCount` strips with the directory after
// them.
bool FitsClassicTiff(std::uint64_t dataBytes, unsigned stripCount,
                     std::uint64_t limit = kClassicTiffLimit);

// Reads back the directory of the TIFF file open at `fd` and checks that it
// describes `picture` and that every strip is there: a non-zero byte count,
// wholly inside the file. `why` says what is wrong when it returns false.
bool CheckTiffComplete(int fd, const TiffPicture& picture, std::string& why);

#endif  // ZELVAN_APP_TIFF_STRIPS_H_
