// The strips' encoder against libtiff's on the same strips: a picture
// turned by the engine, cut into the file's strips and bands as the save
// cuts them, compressed by CompressStrips and by CompressStripsWithLibtiff
// in alternation, one thread. Prints the median time of each, the ratio,
// and whether the bytes were equal.
// Usage: strip_encoder_bench <picture> [degrees [repetitions [content]]]
// With a content name's first word (photo, flat, random), only the contents
// whose names begin with it are measured: for profiles of one kind.
#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "rotate/bilinear_rotation.h"
#include "tiff/strip_file.h"

namespace {

struct Content {
  std::string name;
  TiffTarget target;
  std::vector<BYTE> rows;  // top-down, file order
};

// The canvas's rows as the file has them: top-down, 24-bit as R, G, B.
Content FileRows(const char* name, FIBITMAP* canvas) {
  Content content;
  content.name = name;
  content.target.picture = DescribeBitmap(canvas);
  content.target.name = "bench.tif";
  content.target.layout = PlanStrips(content.target.picture, "bench.tif");
  const TiffPicture& p = content.target.picture;
  const std::size_t rowBytes = content.target.layout.rowBytes;
  content.rows.resize(rowBytes * p.height);
  for (unsigned t = 0; t < p.height; ++t) {
    const BYTE* line = FreeImage_GetScanLine(canvas, static_cast<int>(p.height - 1 - t));
    BYTE* to = &content.rows[t * rowBytes];
    std::copy(line, line + rowBytes, to);
    if (p.bitsPerPixel == 24)
      for (std::size_t i = 0; i < rowBytes; i += 3) std::swap(to[i], to[i + 2]);
  }
  return content;
}

// Bands of whole strips, about 256 KiB each, as the save makes them.
template <typename Compress>
bool CompressAll(const Content& c, Compress compress, std::size_t& bytes) {
  const StripLayout& layout = c.target.layout;
  const unsigned height = c.target.picture.height;
  const unsigned stripsPerBand = static_cast<unsigned>(
      std::max<std::size_t>(1, 256 * 1024 / (layout.rowBytes * layout.rowsPerStrip)));
  const unsigned rowsPerBand = stripsPerBand * layout.rowsPerStrip;
  CompressedStrips out;
  bytes = 0;
  for (unsigned first = 0; first < height; first += rowsPerBand) {
    const unsigned count = std::min(rowsPerBand, height - first);
    if (!compress(RowBlock{&c.rows[first * layout.rowBytes], count}, out)) return false;
    bytes += out.bytes.size();
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: strip_encoder_bench <picture> [degrees [repetitions [content]]]\n");
    return 2;
  }
  const double degrees = argc > 2 ? std::atof(argv[2]) : 30.0;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 7;
  const std::string only = argc > 4 ? argv[4] : "";
  FIBITMAP* photo = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
  if (photo == nullptr || FreeImage_GetBPP(photo) != 24) {
    std::fprintf(stderr, "strip_encoder_bench: %s is not a 24-bit picture\n", argv[1]);
    return 1;
  }
  FIBITMAP* grey = FreeImage_ConvertToGreyscale(photo);
  FIBITMAP* turned = RotateBilinear(photo, degrees);
  FIBITMAP* turnedGrey = RotateBilinear(grey, degrees);
  std::vector<Content> contents;
  contents.push_back(FileRows("photo 24-bit", turned));
  contents.push_back(FileRows("photo 8-bit", turnedGrey));
  // Flat and random content of the same canvas size.
  FIBITMAP* flat = FreeImage_Allocate(static_cast<int>(FreeImage_GetWidth(turned)),
                                      static_cast<int>(FreeImage_GetHeight(turned)), 24);
  for (unsigned y = 0; y < FreeImage_GetHeight(flat); ++y) {
    BYTE* line = FreeImage_GetScanLine(flat, static_cast<int>(y));
    std::fill(line, line + FreeImage_GetLine(flat), 255);
  }
  contents.push_back(FileRows("flat 24-bit", flat));
  std::mt19937 rng(7);
  for (unsigned y = 0; y < FreeImage_GetHeight(flat); ++y) {
    BYTE* line = FreeImage_GetScanLine(flat, static_cast<int>(y));
    for (unsigned x = 0; x < FreeImage_GetLine(flat); ++x) line[x] = static_cast<BYTE>(rng());
  }
  contents.push_back(FileRows("random 24-bit", flat));

  std::printf("%u x %u canvas (%.0f degrees), %d repetitions, medians, one thread\n",
              FreeImage_GetWidth(turned), FreeImage_GetHeight(turned), degrees, reps);
  std::printf("%-14s %9s %7s %11s %11s %8s %10s %s\n", "content", "raw MB", "packed",
              "libtiff ms", "own ms", "ratio", "ns/byte", "bytes");
  StripScratch scratch;
  const auto own = [&](const Content& c) {
    return [&](RowBlock block, CompressedStrips& out) {
      return CompressStrips(c.target, block, scratch, out);
    };
  };
  const auto libtiff = [](const Content& c) {
    return [&](RowBlock block, CompressedStrips& out) {
      return CompressStripsWithLibtiff(c.target, block, out);
    };
  };
  bool allEqual = true;
  for (const Content& c : contents) {
    if (c.name.compare(0, only.size(), only) != 0) continue;
    std::vector<double> ownMs, libMs;
    std::size_t ownBytes = 0, libBytes = 0;
    for (int r = 0; r < reps; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool a = CompressAll(c, libtiff(c), libBytes);
      const auto t1 = std::chrono::steady_clock::now();
      const bool b = CompressAll(c, own(c), ownBytes);
      const auto t2 = std::chrono::steady_clock::now();
      if (!a || !b) return 1;
      libMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      ownMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // One full comparison of the bytes, band by band.
    bool equal = ownBytes == libBytes;
    {
      const StripLayout& layout = c.target.layout;
      CompressedStrips x, y;
      for (unsigned first = 0; equal && first < c.target.picture.height;
           first += layout.rowsPerStrip * 8) {
        const unsigned count = std::min(layout.rowsPerStrip * 8, c.target.picture.height - first);
        const RowBlock block{&c.rows[first * layout.rowBytes], count};
        equal = CompressStrips(c.target, block, scratch, x) &&
                CompressStripsWithLibtiff(c.target, block, y) && x.bytes == y.bytes &&
                x.sizes == y.sizes;
      }
    }
    allEqual = allEqual && equal;
    const double raw = static_cast<double>(c.rows.size());
    std::printf("%-14s %9.1f %6.0f%% %11.1f %11.1f %8.2f %10.2f %s\n", c.name.c_str(),
                raw / 1e6, 100.0 * static_cast<double>(ownBytes) / raw, Median(libMs), Median(ownMs), Median(libMs) / Median(ownMs),
                Median(ownMs) * 1e6 / raw, equal ? "equal" : "DIFFERENT");
  }
  FreeImage_Unload(flat);
  FreeImage_Unload(turnedGrey);
  FreeImage_Unload(turned);
  FreeImage_Unload(grey);
  FreeImage_Unload(photo);
  return allEqual ? 0 : 1;
}
