// PNG through libpng with the library's very settings: the same transforms
// in the same order (grey and palette samples below 8 bits widened where the
// library widens them, BGR order, the file's gamma applied against a screen
// gamma of 2.2), so that libpng computes the same bytes. Only pictures that
// come out as 8- or 24-bit standard bitmaps are taken; everything libpng
// reports as an error (the library would print it and fail) goes to the
// library.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decode/internal/decoders.h"
#include "decode/internal/png_stream.h"
#include "decode/internal/row_progress.h"

namespace {

// The file read through pread, in blocks.
struct PngSource {
  const InputFile* file;
  std::uint64_t at = 0;
  std::vector<unsigned char> block;
  std::size_t blockStart = 0;  // index of the next unread byte in block
};

void ReadFromSource(png_structp png, png_bytep data, png_size_t size) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  while (size > 0) {
    if (source->blockStart == source->block.size()) {
      const std::uint64_t left = source->file->size - source->at;
      if (left == 0) png_error(png, "cut short");
      const std::size_t take =
          left < (1u << 16) ? static_cast<std::size_t>(left) : (1u << 16);
      source->block.resize(take);
      if (!ReadExactly(*source->file, source->at, source->block.data(), take))
        png_error(png, "read failed");
      source->at += take;
      source->blockStart = 0;
    }
    const std::size_t have = source->block.size() - source->blockStart;
    const std::size_t now = have < size ? have : size;
    std::memcpy(data, source->block.data() + source->blockStart, now);
    source->blockStart += now;
    data += now;
    size -= now;
  }
}

void StopOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The library ignores libpng's warnings.
void IgnoreWarning(png_structp, png_const_charp) {}

// Registers the library's transforms for the file's colour type and depth;
// false for what does not end as an 8- or 24-bit standard bitmap.
// `gammaMatters`: whether the file's gamma may change a sample.
bool SetTransforms(png_structp png, png_infop info, bool* gammaMatters) {
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      if (depth == 16) return false;
      if (depth == 2 || (transparent && depth < 8))
        png_set_expand_gray_1_2_4_to_8(png);
      break;
    case PNG_COLOR_TYPE_RGB:
      // With tRNS the library makes it 32-bit.
      if (depth != 8 || transparent) return false;
      png_set_bgr(png);
      break;
    case PNG_COLOR_TYPE_PALETTE:
      if (depth == 2 || (transparent && depth < 8)) png_set_packing(png);
      break;
    default:
      return false;
  }
  if (png_get_valid(png, info, PNG_INFO_gAMA)) {
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma)) {
      png_set_gamma(png, 2.2, gamma);
      // libpng leaves the samples alone when the product of the two is
      // within 0.05 of 1; a margin keeps its rounding out of the question.
      const double product = 2.2 * gamma;
      *gammaMatters = product < 0.96 || product > 1.04;
    }
  }
  png_read_update_info(png, info);
  const int bits = png_get_bit_depth(png, info) * png_get_channels(png, info);
  return bits == 8 || bits == 24;
}

// Palette, transparency, background colour, resolution and ICC profile as
// the library sets them.
void SetPictureInfo(png_structp png, png_infop info, FIBITMAP* image) {
  const int colourType = png_get_color_type(png, info);
  RGBQUAD* palette = FreeImage_GetPalette(image);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    if (count > 256) count = 256;
    for (int i = 0; i < count; ++i) {
      palette[i].rgbRed = entries[i].red;
      palette[i].rgbGreen = entries[i].green;
      palette[i].rgbBlue = entries[i].blue;
    }
  } else if (colourType == PNG_COLOR_TYPE_GRAY) {
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue =
          static_cast<BYTE>(i);
    }
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p colour = nullptr;
    png_get_tRNS(png, info, &alpha, &count, &colour);
    if (colourType == PNG_COLOR_TYPE_GRAY && colour != nullptr) {
      if (colour->gray < 256) {
        BYTE table[256];
        std::memset(table, 0xFF, sizeof table);
        table[colour->gray] = 0;
        FreeImage_SetTransparencyTable(image, table, 256);
      } else if (alpha != nullptr) {
        FreeImage_SetTransparencyTable(image, alpha, count);
      }
    } else if (colourType == PNG_COLOR_TYPE_PALETTE && alpha != nullptr) {
      FreeImage_SetTransparencyTable(image, alpha, count);
    }
  }
  if (png_get_valid(png, info, PNG_INFO_bKGD)) {
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background)) {
      RGBQUAD colour;
      colour.rgbRed = static_cast<BYTE>(background->red);
      colour.rgbGreen = static_cast<BYTE>(background->green);
      colour.rgbBlue = static_cast<BYTE>(background->blue);
      colour.rgbReserved = 0;
      FreeImage_SetBackgroundColor(image, &colour);
    }
  }
  if (png_get_valid(png, info, PNG_INFO_pHYs)) {
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    png_get_pHYs(png, info, &x, &y, &unit);
    if (unit == PNG_RESOLUTION_METER) {
      FreeImage_SetDotsPerMeterX(image, x);
      FreeImage_SetDotsPerMeterY(image, y);
    }
  }
  if (png_get_valid(png, info, PNG_INFO_iCCP)) {
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    int compression = 0;
    png_get_iCCP(png, info, &name, &compression, &profile, &length);
    FreeImage_CreateICCProfile(image, profile, static_cast<long>(length));
  }
}

// A PNG decode: libpng's state, where it reads from, and the bitmap.
struct PngDecode {
  InputFile file;
  PngSource source;
  png_structp png = nullptr;
  png_infop info = nullptr;
  FIBITMAP* image = nullptr;
  bool interlaced = false;
  bool gammaMatters = false;
  // The rows decoded without libpng (png_stream.h), on threads of their
  // own when `helpers`.
  bool plain = false;
  PngStream stream;
  PngRowBuffersPtr buffers;
  bool helpers = false;
  ~PngDecode() {
    if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
  }
};

// The header, the transforms and the bitmap; a libpng error returns here
// by longjmp, so this frame owns no C++ objects.
bool ReadPngHeader(PngDecode* d, png_uint_32 declaredHeight) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_set_sig_bytes(d->png, 8);
  png_read_info(d->png, d->info);
  if (!SetTransforms(d->png, d->info, &d->gammaMatters)) return false;
  const png_uint_32 width = png_get_image_width(d->png, d->info);
  const png_uint_32 height = png_get_image_height(d->png, d->info);
  if (width > 0x7FFFFFFF || height != declaredHeight) return false;
  const int bits =
      png_get_bit_depth(d->png, d->info) * png_get_channels(d->png, d->info);
  d->image = AllocateLikeLibrary(static_cast<int>(width),
                                 static_cast<int>(height), bits);
  if (d->image == nullptr) return false;
  SetPictureInfo(d->png, d->info, d->image);
  d->interlaced = png_get_interlace_type(d->png, d->info) != PNG_INTERLACE_NONE;
  png_set_benign_errors(d->png, 1);
  return true;
}

// Every pass of an interlaced picture, through the row table (height
// entries, bottom-up into the bitmap).
bool ReadPngImage(PngDecode* d, png_bytep* rows) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  const unsigned height = FreeImage_GetHeight(d->image);
  for (unsigned k = 0; k < height; ++k)
    rows[height - 1 - k] = FreeImage_GetScanLine(d->image, static_cast<int>(k));
  png_read_image(d->png, rows);
  png_read_end(d->png, d->info);
  return true;
}

// The rows of a picture that is not interlaced, one at a time, each made
// known as it is done (what png_read_image does for such a picture).
bool ReadPngRowsWithLibpng(PngDecode* d, RowProgress* progress) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  const unsigned height = FreeImage_GetHeight(d->image);
  png_set_interlace_handling(d->png);
  for (unsigned k = 0; k < height; ++k) {
    png_read_row(d->png,
                 FreeImage_GetScanLine(d->image, static_cast<int>(height - 1 - k)),
                 nullptr);
    progress->RowsDone(k + 1);
  }
  png_read_end(d->png, d->info);
  return true;
}

bool ReadPngRows(PngDecode* d, RowProgress* progress) {
  if (d->plain)
    return DecodePngStream(d->stream, d->buffers.get(), d->image, progress,
                           d->helpers);
  return ReadPngRowsWithLibpng(d, progress);
}

// Whether the rows can be decoded without libpng: `ihdr` is the IHDR
// chunk's data as in the file (libpng has checked it), the header has
// been read up to the first IDAT's length and type.
bool FindPlainStream(PngDecode* d, const unsigned char ihdr[13]) {
  const int depth = ihdr[8];
  const int colourType = ihdr[9];
  const int filterMethod = ihdr[11];
  const int interlace = ihdr[12];
  if (depth != 8 || filterMethod != 0 || interlace != 0) return false;
  if (colourType != PNG_COLOR_TYPE_GRAY && colourType != PNG_COLOR_TYPE_RGB &&
      colourType != PNG_COLOR_TYPE_PALETTE)
    return false;
  // Gamma changes the palette's colours, never its indices.
  if (d->gammaMatters && colourType != PNG_COLOR_TYPE_PALETTE) return false;
  const std::uint64_t at =
      d->source.at - (d->source.block.size() - d->source.blockStart);
  unsigned char chunk[10];
  if (at < 8 || !ReadExactly(d->file, at - 8, chunk, 8) ||
      std::memcmp(chunk + 4, "IDAT", 4) != 0)
    return false;
  PngStream& s = d->stream;
  s.file = d->file;
  s.firstChunk = at - 8;
  s.width = FreeImage_GetWidth(d->image);
  s.height = FreeImage_GetHeight(d->image);
  s.channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  // A stream whose header libpng refuses or whose window is small goes
  // through libpng (the header is checked again as it is read).
  const std::uint32_t length = std::uint32_t{chunk[0]} << 24 |
                               std::uint32_t{chunk[1]} << 16 |
                               std::uint32_t{chunk[2]} << 8 | chunk[3];
  if (length >= 2 && (!ReadExactly(d->file, at, chunk + 8, 2) ||
                      !PlainZlibHeader(chunk + 8,
                                       (std::uint64_t{s.width} * s.channels + 1) *
                                           s.height)))
    return false;
  return true;
}

// The header read and the bitmap made, and how the rows are to be read;
// nullptr (nothing allocated) for a file the own decoder does not take.
std::unique_ptr<PngDecode> StartPngHeader(const InputFile& file) {
  unsigned char signature[8];
  if (!ReadExactly(file, 0, signature, sizeof signature) ||
      png_sig_cmp(signature, 0, sizeof signature) != 0)
    return nullptr;
  // The IHDR chunk as the file has it: the height, to check libpng's
  // against before the rows are read, and the file's own sample layout.
  unsigned char ihdr[21];
  if (!ReadExactly(file, 8, ihdr, sizeof ihdr)) return nullptr;
  const std::uint32_t declaredHeight =
      std::uint32_t{ihdr[12]} << 24 | std::uint32_t{ihdr[13]} << 16 |
      std::uint32_t{ihdr[14]} << 8 | ihdr[15];
  if (std::memcmp(ihdr + 4, "IHDR", 4) != 0 || declaredHeight == 0 ||
      declaredHeight > (1u << 26))
    return nullptr;

  auto d = std::make_unique<PngDecode>();
  d->file = file;
  d->source.file = &d->file;
  d->source.at = 8;  // the signature, checked above
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, StopOnError,
                                  IgnoreWarning);
  if (d->png == nullptr) return nullptr;
  d->info = png_create_info_struct(d->png);
  if (d->info == nullptr) return nullptr;
  png_set_read_fn(d->png, &d->source, ReadFromSource);
  if (!ReadPngHeader(d.get(), declaredHeight)) {
    if (d->image != nullptr) UnloadPicture(d->image);
    return nullptr;
  }
  d->plain = !d->interlaced && FindPlainStream(d.get(), ihdr + 8);
  if (d->plain) {
    // Here, before the rows' threads start (see png_stream.h).
    d->buffers = MakePngRowBuffers(d->stream);
    d->plain = d->buffers != nullptr;
  }
  return d;
}

}  // namespace

std::unique_ptr<OwnDecode> StartPng(const InputFile& file, bool ownThread) {
  std::unique_ptr<PngDecode> d = StartPngHeader(file);
  if (d == nullptr) return nullptr;
  FIBITMAP* image = d->image;
  const unsigned height = FreeImage_GetHeight(image);
  if (d->interlaced) {
    std::vector<png_bytep> rows(height);
    if (!ReadPngImage(d.get(), rows.data())) {
      UnloadPicture(image);
      return nullptr;
    }
    return std::make_unique<OwnDecode>(image, nullptr, nullptr);
  }
  d->helpers = ownThread;
  return DecodeRows(std::move(d), image, height, ownThread, ReadPngRows);
}

PngRows PngRowsPath(const InputFile& file) {
  std::unique_ptr<PngDecode> d = StartPngHeader(file);
  if (d == nullptr) return PngRows::kNotTaken;
  UnloadPicture(d->image);
  return d->plain ? PngRows::kOwn : PngRows::kLibpng;
}
