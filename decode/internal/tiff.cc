// TIFF through libtiff, strips decoded on several threads, each thread with
// a handle of its own over pread. Taken: the first directory's 8-bit grey
// (either photometric), 8-bit palette and 24-bit RGB pictures in
// contiguous strips, unsigned samples, with no Exif, GPS or sub-directory
// (from those the library reads a thumbnail, decoding more). The library
// reads each strip with TIFFReadEncodedStrip into a row buffer and copies
// the rows bottom-up, red and blue swapped; any message libtiff gives on
// any handle sends the file to the library, which prints it.
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode/internal/decoders.h"

namespace {

// What the threads' strip buffers may hold together.
constexpr std::uint64_t kStripBufferBudget = std::uint64_t{4} << 20;

// One handle's view of the file: its own offset.
struct TiffSource {
  const InputFile* file;
  std::uint64_t at = 0;
  std::atomic<bool>* spoke;  // set by any message on any handle
};

tmsize_t ReadSource(thandle_t handle, void* buffer, tmsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  if (size < 0 || source->at > source->file->size) return 0;
  const std::uint64_t left = source->file->size - source->at;
  const std::size_t take = static_cast<std::uint64_t>(size) < left
                               ? static_cast<std::size_t>(size)
                               : static_cast<std::size_t>(left);
  if (!ReadExactly(*source->file, source->at, buffer, take)) return -1;
  source->at += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t WriteSource(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekSource(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->at;
  if (whence == SEEK_END) base = source->file->size;
  source->at = base + offset;
  return source->at;
}

int CloseSource(thandle_t) { return 0; }

toff_t SizeOfSource(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->file->size;
}

// No memory map, as in the library's reader.
int MapSource(thandle_t, void**, toff_t*) { return 0; }
void UnmapSource(thandle_t, void*, toff_t) {}

int Heard(TIFF*, void* spoke, const char*, const char*, va_list) {
  static_cast<std::atomic<bool>*>(spoke)->store(true);
  return 1;  // and not to the process-wide handler
}

TIFF* OpenTiff(TiffSource* source) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Heard, source->spoke);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Heard, source->spoke);
  TIFF* tiff = TIFFClientOpenExt("", "r", source, ReadSource, WriteSource,
                                 SeekSource, CloseSource, SizeOfSource,
                                 MapSource, UnmapSource, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

// What the picture is, and whether it is one taken here.
struct TiffLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowsPerStrip = 0;
  std::uint16_t photometric = 0;
  int bpp = 0;
};

bool ReadLayout(TIFF* tiff, TiffLayout* layout) {
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t planar = 0;
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint32_t rows = static_cast<std::uint32_t>(-1);
  // Without these tags the library's reader takes values of its own (for a
  // missing SamplesPerPixel, 8-bit grey with a transparency table made of
  // the next pixels); such files stay with it.
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples))
    return false;
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
  TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout->width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout->height))
    return false;
  toff_t offset = 0;
  std::uint16_t count = 0;
  toff_t* offsets = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset) ||
      TIFFGetField(tiff, TIFFTAG_GPSIFD, &offset) ||
      TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets))
    return false;
  if (TIFFIsTiled(tiff) || planar != PLANARCONFIG_CONTIG || bits != 8 ||
      format != SAMPLEFORMAT_UINT || rows == 0)
    return false;
  const bool grey = (photometric == PHOTOMETRIC_MINISBLACK ||
                     photometric == PHOTOMETRIC_MINISWHITE ||
                     photometric == PHOTOMETRIC_PALETTE) &&
                    samples == 1;
  const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3;
  if (!grey && !rgb) return false;
  if (layout->width == 0 || layout->height == 0 ||
      layout->width > 0x7FFFFFFF / 4 || layout->height > 0x7FFFFFFF)
    return false;
  layout->rowsPerStrip = rows;
  layout->photometric = photometric;
  layout->bpp = grey ? 8 : 24;
  return TIFFScanlineSize64(tiff) ==
         std::uint64_t{layout->width} * (layout->bpp / 8);
}

// Resolution as the library reads it: in float, 300 dots per inch where a
// tag is missing; false where its conversion to unsigned is undefined.
bool SetResolution(TIFF* tiff, FIBITMAP* image) {
  float x = 300.0;
  float y = 300.0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x);
  TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
  if (unit == RESUNIT_NONE && x > 0.0 && y > 0.0) unit = RESUNIT_INCH;
  double dotsX = 0;
  double dotsY = 0;
  if (unit == RESUNIT_INCH) {
    dotsX = x / 0.0254000 + 0.5;
    dotsY = y / 0.0254000 + 0.5;
  } else if (unit == RESUNIT_CENTIMETER) {
    dotsX = x * 100.0 + 0.5;
    dotsY = y * 100.0 + 0.5;
  } else {
    return true;
  }
  if (!(dotsX >= 0 && dotsX < 4294967296.0 && dotsY >= 0 &&
        dotsY < 4294967296.0))
    return false;
  FreeImage_SetDotsPerMeterX(image, static_cast<unsigned>(dotsX));
  FreeImage_SetDotsPerMeterY(image, static_cast<unsigned>(dotsY));
  return true;
}

void SetPalette(TIFF* tiff, std::uint16_t photometric, FIBITMAP* image) {
  RGBQUAD* palette = FreeImage_GetPalette(image);
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue =
          static_cast<BYTE>(255 - i);
    }
  } else if (photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue);
    // 16-bit entries are scaled down unless every one fits in 8 bits.
    bool wide = false;
    for (int i = 0; i < 256; ++i)
      wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = static_cast<BYTE>(wide ? red[i] * 255L / 65535 : red[i]);
      palette[i].rgbGreen =
          static_cast<BYTE>(wide ? green[i] * 255L / 65535 : green[i]);
      palette[i].rgbBlue =
          static_cast<BYTE>(wide ? blue[i] * 255L / 65535 : blue[i]);
    }
  }
}

// Decodes strips [first, end) through `tiff` into the bitmap.
bool DecodeStrips(TIFF* tiff, const TiffLayout& layout, FIBITMAP* image,
                  unsigned first, unsigned end) {
  const std::size_t line = std::size_t{layout.width} * (layout.bpp / 8);
  const std::uint32_t rowsPerStrip =
      layout.rowsPerStrip < layout.height ? layout.rowsPerStrip : layout.height;
  std::vector<BYTE> buffer(line * rowsPerStrip);
  for (unsigned strip = first; strip < end; ++strip) {
    const std::uint32_t top = strip * layout.rowsPerStrip;
    const std::uint32_t rows = layout.height - top < layout.rowsPerStrip
                                   ? layout.height - top
                                   : layout.rowsPerStrip;
    const tmsize_t wanted = static_cast<tmsize_t>(line * rows);
    if (TIFFReadEncodedStrip(tiff, strip, buffer.data(), wanted) != wanted)
      return false;
    for (std::uint32_t r = 0; r < rows; ++r) {
      BYTE* out = FreeImage_GetScanLine(
          image, static_cast<int>(layout.height - 1 - (top + r)));
      const BYTE* in = buffer.data() + line * r;
      if (layout.bpp == 8) {
        std::memcpy(out, in, line);
      } else {
        for (std::size_t x = 0; x < line; x += 3) {
          out[x + FI_RGBA_RED] = in[x];
          out[x + FI_RGBA_GREEN] = in[x + 1];
          out[x + FI_RGBA_BLUE] = in[x + 2];
        }
      }
    }
  }
  return true;
}

}  // namespace

FIBITMAP* DecodeTiff(const InputFile& file, unsigned threads) {
  std::atomic<bool> spoke{false};
  TiffSource main{&file, 0, &spoke};
  TIFF* tiff = OpenTiff(&main);
  if (tiff == nullptr) return nullptr;
  TiffLayout layout;
  FIBITMAP* image = nullptr;
  bool fine = !spoke && ReadLayout(tiff, &layout);
  if (fine) {
    image = AllocateLikeLibrary(static_cast<int>(layout.width),
                                static_cast<int>(layout.height), layout.bpp);
    fine = image != nullptr && SetResolution(tiff, image);
  }
  if (fine) {
    SetPalette(tiff, layout.photometric, image);
    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc))
      FreeImage_CreateICCProfile(image, icc, static_cast<long>(iccSize));
    const std::uint64_t strips =
        (std::uint64_t{layout.height} + layout.rowsPerStrip - 1) /
        layout.rowsPerStrip;
    fine = strips <= TIFFNumberOfStrips(tiff) && !spoke;
    // Each thread holds a strip decoded and one compressed, where the
    // library holds one strip: as many threads as a few MiB of them allow.
    const std::uint64_t stripBytes =
        std::uint64_t{layout.width} * (layout.bpp / 8) *
        std::min(layout.rowsPerStrip, layout.height);
    const std::uint64_t allowed =
        std::max<std::uint64_t>(1, kStripBufferBudget / (2 * stripBytes));
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, allowed));
    if (fine) {
      fine = ForEachRange(
          static_cast<unsigned>(strips), threads,
          [&](unsigned first, unsigned end) {
            if (first == 0) return DecodeStrips(tiff, layout, image, first, end);
            TiffSource own{&file, 0, &spoke};
            TIFF* handle = OpenTiff(&own);
            if (handle == nullptr) return false;
            const bool done = DecodeStrips(handle, layout, image, first, end);
            TIFFClose(handle);
            return done;
          });
    }
  }
  TIFFClose(tiff);
  if (!fine || spoke) {
    if (image != nullptr) UnloadPicture(image);
    return nullptr;
  }
  return image;
}
