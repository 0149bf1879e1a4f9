// Whether a file fits classic TIFF, and whether a written file is whole.
#include <tiffio.h>
#include <unistd.h>

#include <cmath>

#include "tiff/internal/file_sink.h"
#include "tiff/strip_file.h"

bool FitsClassicTiff(std::uint64_t dataBytes, unsigned stripCount,
                     std::uint64_t limit) {
  // Header, strip data, then the directory: at most 24 entries, the offsets
  // and byte counts (4 bytes each per strip), a colormap and the small
  // arrays, with room to spare.
  const std::uint64_t directory = 2 + 24 * 12 + 4 + 8ull * stripCount + 2048;
  return 8 + dataBytes + directory <= limit;
}

namespace {

// The fewest bytes LZW can turn `bytes` bytes into: the fewest codes m with
// 1 + 2 + ... + m >= bytes, the clear code and the end code, 9 bits each.
std::uint64_t SmallestLzwStrip(std::uint64_t bytes) {
  std::uint64_t codes = static_cast<std::uint64_t>(
      (std::sqrt(8.0 * static_cast<double>(bytes) + 1.0) - 1.0) / 2.0);
  while (codes > 0 && (codes - 1) * codes / 2 >= bytes) --codes;
  while (codes * (codes + 1) / 2 < bytes) ++codes;
  return ((codes + 2) * 9 + 7) / 8;
}

}  // namespace

std::uint64_t SmallestFileBytes(const TiffTarget& target) {
  const StripLayout& layout = target.layout;
  const unsigned height = target.picture.height;
  if (layout.rowsPerStrip == 0 || layout.stripCount == 0) return 0;
  const std::uint64_t fullStrips = height / layout.rowsPerStrip;
  const std::uint64_t lastRows = height % layout.rowsPerStrip;
  const std::uint64_t stripBytes =
      static_cast<std::uint64_t>(layout.rowBytes) * layout.rowsPerStrip;
  std::uint64_t bytes = fullStrips * SmallestLzwStrip(stripBytes);
  if (lastRows > 0) bytes += SmallestLzwStrip(layout.rowBytes * lastRows);
  // The header, and the directory's entry count and next offset; past one
  // strip the offsets and byte counts are arrays of their own.
  bytes += 8 + 2 + 4;
  if (layout.stripCount > 1) bytes += 8ull * layout.stripCount;
  return bytes;
}

TiffCheck CheckTiffComplete(int fd, const TiffTarget& target) {
  TiffCheck check;
  FileSink sink;
  sink.fd = fd;
  sink.name = target.name;
  sink.report.messages = target.messages;
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    check.why = "cannot find the file's size";
    return check;
  }
  sink.fileSize = static_cast<std::uint64_t>(end);
  TIFF* tiff = OpenSinkHandle(target.name, "rm", sink);
  if (tiff == nullptr) {
    check.why = "the file does not open as TIFF";
    return check;
  }
  const TiffPicture& picture = target.picture;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  const tstrile_t strips = TIFFNumberOfStrips(tiff);
  bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 &&
            width == picture.width && height == picture.height &&
            strips == target.layout.stripCount &&
            TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
            TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
  if (!ok) check.why = "the directory does not describe the picture";
  for (tstrile_t k = 0; ok && k < strips; ++k) {
    if (counts[k] == 0 || offsets[k] < 8 || offsets[k] > sink.fileSize ||
        counts[k] > sink.fileSize - offsets[k]) {
      check.why = "strip " + std::to_string(k) + " is missing or outside the file";
      ok = false;
    }
  }
  TIFFClose(tiff);
  if (ok && sink.report.failed) {
    check.why = "libtiff reported an error reading it back";
    ok = false;
  }
  check.complete = ok;
  return check;
}
