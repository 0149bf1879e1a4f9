// Writes the photo of make_photo in the formats the tool decodes itself, for
// the per-format benchmark: photo.jpg (the library's writer, quality 75,
// 4:2:0), photo.bmp, photo.tif (LZW with the horizontal predictor, one row
// per strip), and grey.png, grey.jpg, grey.bmp, grey.tif, the same in 8-bit
// grey.
// Usage: make_formats <photo.png> <output_dir>
#include <FreeImage.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool WriteRowStripTiff(FIBITMAP* image, const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return false;
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const unsigned samples = FreeImage_GetBPP(image) / 8;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  std::vector<BYTE> row(std::size_t{width} * samples);
  bool fine = true;
  for (unsigned y = 0; y < height && fine; ++y) {
    const BYTE* in = FreeImage_GetScanLine(image, static_cast<int>(height - 1 - y));
    for (unsigned x = 0; x < width * samples; x += samples) {
      // Bitmap pixels are B, G, R; the file's R, G, B.
      for (unsigned c = 0; c < samples; ++c) row[x + c] = in[x + samples - 1 - c];
    }
    fine = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
  }
  TIFFClose(tiff);
  return fine;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_formats <photo.png> <output_dir>\n");
    return 2;
  }
  FIBITMAP* photo = FreeImage_Load(FIF_PNG, argv[1], 0);
  if (photo == nullptr) return 1;
  FIBITMAP* grey = FreeImage_ConvertToGreyscale(photo);
  if (grey == nullptr) return 1;
  const std::string dir = argv[2];
  const bool fine =
      FreeImage_Save(FIF_JPEG, photo, (dir + "/photo.jpg").c_str(), 0) &&
      FreeImage_Save(FIF_BMP, photo, (dir + "/photo.bmp").c_str(), 0) &&
      WriteRowStripTiff(photo, dir + "/photo.tif") &&
      FreeImage_Save(FIF_PNG, grey, (dir + "/grey.png").c_str(), 0) &&
      FreeImage_Save(FIF_JPEG, grey, (dir + "/grey.jpg").c_str(), 0) &&
      FreeImage_Save(FIF_BMP, grey, (dir + "/grey.bmp").c_str(), 0) &&
      WriteRowStripTiff(grey, dir + "/grey.tif");
  FreeImage_Unload(grey);
  FreeImage_Unload(photo);
  return fine ? 0 : 1;
}
