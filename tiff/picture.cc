// What the file says about a picture: the bitmap's attributes as the
// library's TIFF writer reads them, and the tags it sets for them.
#include <tiffio.h>

#include <algorithm>

#include "tiff/internal/picture_tags.h"
#include "tiff/strip_file.h"

TiffPicture DescribeBitmap(FIBITMAP* image) {
  TiffPicture picture;
  picture.width = FreeImage_GetWidth(image);
  picture.height = FreeImage_GetHeight(image);
  picture.bitsPerPixel = FreeImage_GetBPP(image);
  picture.colorType = FreeImage_GetColorType(image);
  // The palette is copied for grey ramps too, though only palette pictures use it later. A bitmap
  // with 16 colours leaves entries 16 to 255 zero, and those go into the colour map as black.
  if (picture.bitsPerPixel == 8) {
    const RGBQUAD* palette = FreeImage_GetPalette(image);
    const unsigned colors = std::min(FreeImage_GetColorsUsed(image), 256u);
    for (unsigned i = 0; i < colors; ++i) picture.palette[i] = palette[i];
  }
  picture.dotsPerMeterX = FreeImage_GetDotsPerMeterX(image);
  picture.dotsPerMeterY = FreeImage_GetDotsPerMeterY(image);
  return picture;
}

// The order of the tags matters. The default strip size is worked out from the width and sample
// tags, the colour map's length follows from the bits per sample, and libtiff knows the predictor
// tag only once LZW is the compression. After the first refusal ok stays false and the remaining
// tags are skipped.
bool SetPictureTags(TIFF* tiff, const TiffPicture& picture, HandleRows rows) {
  const bool rgb = picture.bitsPerPixel == 24;
  const uint16_t samples = rgb ? 3 : 1;
  // Min-is-black also serves any 8-bit colour type not named below. At 24 bits the colour type is
  // not looked at.
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  if (rgb) {
    photometric = PHOTOMETRIC_RGB;
  } else if (picture.colorType == FIC_MINISWHITE) {
    photometric = PHOTOMETRIC_MINISWHITE;
  } else if (picture.colorType == FIC_PALETTE) {
    photometric = PHOTOMETRIC_PALETTE;
  }
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width) == 1 &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows.rows) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0) == 1 &&
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1;
  // libtiff takes the value -1 as a request for its own choice, which depends on the bytes in a
  // row.
  const uint32_t strip = rows.rowsPerStrip != 0
                             ? rows.rowsPerStrip
                             : TIFFDefaultStripSize(tiff, static_cast<uint32_t>(-1));
  ok = ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, strip) == 1;
  // Dots per inch, rounded half up to whole numbers as the library does.
  const double xres = static_cast<unsigned long>(0.5 + 0.0254 * picture.dotsPerMeterX);
  // 2835 dots per metre give 72.009 + 0.5, cut to 72. The whole number is held as a double because
  // TIFFSetField, being variadic, reads a double for resolutions and would misread an integer.
  const double yres = static_cast<unsigned long>(0.5 + 0.0254 * picture.dotsPerMeterY);
  ok = ok && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1 &&
       TIFFSetField(tiff, TIFFTAG_XRESOLUTION, xres) == 1 &&
       TIFFSetField(tiff, TIFFTAG_YRESOLUTION, yres) == 1;
  if (photometric == PHOTOMETRIC_PALETTE) {
    // 16-bit colour map entries: each byte repeated, so 255 is 65535.
    uint16_t red[256];
    uint16_t green[256];
    uint16_t blue[256];
    // All 256 entries are filled because libtiff reads that many for 8-bit samples. A byte of 128
    // becomes 32896, which is 0x8080. libtiff copies the arrays, so they may go out of scope
    // afterwards.
    for (unsigned i = 0; i < 256; ++i) {
      red[i] = static_cast<uint16_t>(picture.palette[i].rgbRed * 257);
      green[i] = static_cast<uint16_t>(picture.palette[i].rgbGreen * 257);
      blue[i] = static_cast<uint16_t>(picture.palette[i].rgbBlue * 257);
    }
    ok = ok && TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue) == 1;
  }
  // LZW; the horizontal predictor except for palette indices, whose
  // differences mean nothing.
  ok = ok && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
       TIFFSetField(tiff, TIFFTAG_PREDICTOR,
                    photometric == PHOTOMETRIC_PALETTE ? 1 : 2) == 1;
  return ok;
}
