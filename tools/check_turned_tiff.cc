// Checks a filtered.tif written by zelvan against the rotation rule without
// holding the canvas: loads the source, reads the file's strips with
// libtiff (decoding LZW and the predictor), and compares each sampled strip
// with the same rows filled one pixel at a time by the reference filler.
// Samples the first and last strips, every strip that starts beyond 4 GiB
// of the file for the first few, and random strips in between. Prints what
// it checked; exits 1 on the first difference. Run by
// scripts/large_canvas.sh on files too large for the test suite.
// Usage: check_turned_tiff <source> <degrees> <filtered.tif> [random strips]
#include <FreeImage.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "rotate/bilinear_rotation.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: check_turned_tiff <source> <degrees> <filtered.tif> [random strips]\n");
    return 2;
  }
  const double degrees = std::atof(argv[2]);
  const unsigned randomStrips = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 2000;
  FIBITMAP* source = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
  if (source == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  TurnGeometry turn;
  if (!PlanTurn(source, degrees, turn)) {
    std::fprintf(stderr, "no canvas at %g degrees\n", degrees);
    return 1;
  }
  const SourceView view = ViewSource(source);
  const unsigned B = view.bytesPerPixel;
  TIFF* tiff = TIFFOpen(argv[3], "r");
  if (tiff == nullptr) return 1;
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint64_t* offsets = nullptr;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
  const tstrile_t strips = TIFFNumberOfStrips(tiff);
  std::printf("%s: %s, %u x %u, %u strips of %u rows; canvas %u x %u\n", argv[3],
              TIFFIsBigTIFF(tiff) ? "BigTIFF" : "classic TIFF", width, height, strips,
              rowsPerStrip, turn.canvasWidth, turn.canvasHeight);
  if (width != turn.canvasWidth || height != turn.canvasHeight || offsets == nullptr) {
    std::printf("FAIL: the file does not have the canvas's size\n");
    return 1;
  }

  std::set<tstrile_t> sample = {0, strips - 1};
  unsigned beyond4GiB = 0;
  for (tstrile_t k = 0; k < strips && beyond4GiB < 64; ++k) {
    if (offsets[k] >= (1ull << 32)) {
      sample.insert(k);
      ++beyond4GiB;
    }
  }
  std::mt19937_64 random(42);
  for (unsigned n = 0; n < randomStrips; ++n) sample.insert(random() % strips);

  const std::size_t rowBytes = static_cast<std::size_t>(width) * B;
  std::vector<BYTE> decoded(rowBytes * rowsPerStrip);
  std::vector<BYTE> expected(rowBytes * rowsPerStrip);
  unsigned long long pixels = 0;
  for (tstrile_t k : sample) {
    const unsigned first = k * rowsPerStrip;
    const unsigned count = std::min(rowsPerStrip, height - first);
    if (TIFFReadEncodedStrip(tiff, k, decoded.data(),
                             static_cast<tmsize_t>(count * rowBytes)) < 0) {
      std::printf("FAIL: strip %u does not decode\n", k);
      return 1;
    }
    // File row t is canvas scanline height - 1 - t, samples R, G, B.
    CanvasBand band;
    band.bits = expected.data() + (count - 1) * rowBytes;
    band.pitch = -static_cast<std::ptrdiff_t>(rowBytes);
    band.first = height - (first + count);
    band.count = count;
    FillCanvasBand(BandFiller::kReference, view, turn, band);
    if (B == 3) {
      for (std::size_t p = 0; p < count * rowBytes; p += 3) std::swap(expected[p], expected[p + 2]);
    }
    if (std::memcmp(decoded.data(), expected.data(), count * rowBytes) != 0) {
      std::printf("FAIL: strip %u (file rows %u to %u) differs from the rotation rule\n", k,
                  first, first + count - 1);
      return 1;
    }
    pixels += static_cast<unsigned long long>(count) * width;
  }
  std::printf("ok: %zu strips (%u starting beyond 4 GiB), %llu pixels equal to the rule\n",
              sample.size(), beyond4GiB, pixels);
  TIFFClose(tiff);
  FreeImage_Unload(source);
  return 0;
}
