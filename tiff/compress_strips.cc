// Strips compressed apart from the file, on any thread: by the tool's own
// encoder, or by libtiff's on a scratch handle.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "tiff/internal/lzw_encoder.h"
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
                    StripScratch& scratch, CompressedStrips& out) {
  const StripLayout& layout = target.layout;
  const unsigned strips =
      (block.count + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  // The library's writer uses the predictor except for palette indices.
  const bool predict = target.picture.colorType != FIC_PALETTE ||
                       target.picture.bitsPerPixel != 8;
  const unsigned stride = target.picture.bitsPerPixel / 8;
  const std::size_t stripBytes = layout.rowsPerStrip * layout.rowBytes;
  try {
    out.sizes.resize(strips);
    out.bytes.clear();
    if (predict && scratch.differences.size() < stripBytes)
      scratch.differences.resize(stripBytes);
    // Each strip is encoded into the scratch buffer and appended, so that
    // the strips keep only the room they take.
    if (scratch.encoded.size() < LzwBound(stripBytes))
      scratch.encoded.resize(LzwBound(stripBytes));
    for (unsigned k = 0; k < strips; ++k) {
      const unsigned first = k * layout.rowsPerStrip;
      const unsigned count = std::min(layout.rowsPerStrip, block.count - first);
      const BYTE* rows = block.rows + first * layout.rowBytes;
      if (predict) {
        DifferenceRows(rows, count, layout.rowBytes, stride,
                       scratch.differences.data());
        rows = scratch.differences.data();
      }
      const std::size_t size = EncodeLzw(scratch.dictionary, rows,
                                         count * layout.rowBytes,
                                         scratch.encoded.data());
      out.bytes.insert(out.bytes.end(), scratch.encoded.data(),
                       scratch.encoded.data() + size);
      out.sizes[k] = size;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CompressStripsWithLibtiff(const TiffTarget& target, RowBlock block,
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
