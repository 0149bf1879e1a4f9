// Strips compressed on scratch handles, apart from the file: libtiff's own
// encoder and predictor, on any thread.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "tiff/internal/memory_file.h"
#include "tiff/internal/picture_tags.h"
#include "tiff/strip_file.h"

StripLayout PlanStrips(const TiffPicture& picture, const char* name) {
  // Asked of libtiff itself, on a scratch handle with the file's tags.
  StripLayout layout;
  std::vector<BYTE> scratch;
  MemoryFile file{&scratch, 0};
  TiffReport report;
  TIFF* tiff = OpenMemoryHandle(name, file, &report);
  if (tiff == nullptr) return layout;
  uint32_t rows = 0;
  if (SetPictureTags(tiff, picture, HandleRows{picture.height, 0}) &&
      TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows) == 1 && rows > 0 &&
      !report.failed) {
    layout.rowsPerStrip = rows;
    layout.rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
    layout.stripCount = TIFFNumberOfStrips(tiff);
  }
  DropTiffHandle(tiff, file.discard);
  return layout;
}

bool CompressStrips(const TiffTarget& target, RowBlock block,
                    CompressedStrips& out) {
  const StripLayout& layout = target.layout;
  out.bytes.clear();
  out.sizes.clear();
  TiffReport report;
  report.messages = target.messages;
  MemoryFile file{&out.bytes, 0};
  file.report = &report;
  TIFF* tiff = OpenMemoryHandle(target.name, file, &report);
  if (tiff == nullptr) return false;
  bool ok = SetPictureTags(tiff, target.picture,
                           HandleRows{block.count, layout.rowsPerStrip});
  const unsigned strips = (block.count + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  std::vector<std::uint64_t> offsets;
  try {
    offsets.reserve(strips);
    out.sizes.reserve(strips);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  for (unsigned k = 0; ok && k < strips; ++k) {
    const unsigned first = k * layout.rowsPerStrip;
    const unsigned count = std::min(layout.rowsPerStrip, block.count - first);
    const std::uint64_t before = out.bytes.size();
    // libtiff's predictor works on a copy of the rows; they stay as given.
    ok = TIFFWriteEncodedStrip(tiff, k,
                               const_cast<BYTE*>(block.rows) + first * layout.rowBytes,
                               static_cast<tmsize_t>(count * layout.rowBytes)) >= 0;
    offsets.push_back(before);
    out.sizes.push_back(out.bytes.size() - before);
  }
  ok = ok && !report.failed;
  // The directory of this scratch file is never written.
  DropTiffHandle(tiff, file.discard);
  if (!ok) return false;
  // Strip k was appended at offsets[k]; pack them after one another.
  std::uint64_t packed = 0;
  for (unsigned k = 0; k < strips; ++k) {
    std::memmove(out.bytes.data() + packed, out.bytes.data() + offsets[k], out.sizes[k]);
    packed += out.sizes[k];
  }
  out.bytes.resize(packed);
  return true;
}
