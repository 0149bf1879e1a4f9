// Whether a file fits classic TIFF, and whether a written file is whole.
#include <tiffio.h>
#include <unistd.h>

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

TiffCheck CheckTiffComplete(int fd, const TiffTarget& target) {
  TiffCheck check;
  FileSink sink;
  sink.fd = fd;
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
  if (ok && sink.failed) {
    check.why = "libtiff reported an error reading it back";
    ok = false;
  }
  check.complete = ok;
  return check;
}
