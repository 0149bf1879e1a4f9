// The streamed save against the image library's own TIFF writer: for each
// canvas, the file the library saves with flags 0 and the file the tool
// streams must be the same bytes, at every thread count.
#include "save/turned_tiff.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "rotate/bilinear_rotation.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_bitmaps.h"

namespace {

// Thread counts: none started, two and three workers, and many more
// workers than most canvases have bands.
const unsigned kThreadCounts[] = {1, 2, 3, 16};

enum Kind { kGreyAscending, kGreyDescending, kRgb };

const char* KindName(Kind kind) {
  return kind == kGreyAscending ? "8-bit ascending"
         : kind == kGreyDescending ? "8-bit descending"
                                   : "24-bit";
}

// A w x h source of random bytes; 8-bit sources carry an ascending or a
// descending grey ramp, which the canvas's palette follows.
BitmapPtr MakeSource(unsigned w, unsigned h, Kind kind, std::uint32_t seed) {
  BitmapPtr image = RandomBitmap(w, h, kind == kRgb ? 24 : 8, seed);
  if (kind == kGreyDescending) {
    RGBQUAD* palette = FreeImage_GetPalette(image.get());
    for (unsigned i = 0; i < 256; ++i) {
      const BYTE level = static_cast<BYTE>(255 - i);
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = level;
    }
  }
  return image;
}

class TurnedTiffTest : public TempDirTest {
 protected:
  // The library's file for the engine's canvas of `source` at `degrees`.
  std::string LibraryFile(FIBITMAP* source, double degrees) {
    BitmapPtr canvas = Owned(RotateBilinear(source, degrees));
    EXPECT_NE(canvas, nullptr);
    if (canvas == nullptr) return "";
    const std::string path = Path("library.tif");
    EXPECT_TRUE(FreeImage_Save(FIF_TIFF, canvas.get(), path.c_str(), 0));
    return ReadWholeFile(path);
  }

  // The streamed file, and its result.
  std::string StreamedFile(FIBITMAP* source, double degrees, unsigned threads,
                           SaveResult* result = nullptr) {
    SaveOptions options;
    options.threads = threads;
    const std::string path = Path("streamed.tif");
    const SaveResult turned = SaveTurnedTiff(source, degrees, path.c_str(), options);
    EXPECT_EQ(turned.outcome, SaveOutcome::kWritten);
    if (result != nullptr) *result = turned;
    return ReadWholeFile(path);
  }

  // Expects the same bytes from the library and from the streamed writer
  // at every thread count.
  void ExpectSameFiles(FIBITMAP* source, double degrees, const std::string& what) {
    const std::string expected = LibraryFile(source, degrees);
    ASSERT_FALSE(expected.empty()) << what;
    for (unsigned threads : kThreadCounts) {
      const std::string streamed = StreamedFile(source, degrees, threads);
      EXPECT_EQ(streamed.size(), expected.size()) << what << ", " << threads << " threads";
      EXPECT_TRUE(streamed == expected) << what << ", " << threads << " threads";
    }
  }
};

TEST_F(TurnedTiffTest, SameBytesAsTheLibraryForEverySize) {
  const unsigned widths[] = {1, 2, 3, 7, 794, 4964};
  const unsigned heights[] = {1, 2, 3, 4, 1000};
  std::uint32_t seed = 1;
  for (Kind kind : {kGreyAscending, kGreyDescending, kRgb}) {
    for (unsigned w : widths) {
      for (unsigned h : heights) {
        BitmapPtr source = MakeSource(w, h, kind, seed++);
        // At 0 degrees the canvas has the source's size.
        ExpectSameFiles(source.get(), 0.0,
                        std::string(KindName(kind)) + " " + std::to_string(w) +
                            " x " + std::to_string(h));
      }
    }
  }
}

TEST_F(TurnedTiffTest, SameBytesAsTheLibraryForTurnedCanvases) {
  struct Case {
    unsigned w, h;
    Kind kind;
    double degrees;
    const char* what;
  };
  const Case cases[] = {
      {640, 480, kRgb, 30, "photo size at 30 degrees"},
      {640, 480, kGreyAscending, -45, "8-bit at -45 degrees"},
      {333, 251, kGreyDescending, 90, "min-is-white at 90 degrees"},
      {3, 3000, kRgb, 0.5, "tall and thin"},
      {6000, 2, kGreyAscending, -0.25, "wide and flat"},
      {1, 1, kRgb, 45, "one pixel"},
  };
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    BitmapPtr source = MakeSource(c.w, c.h, c.kind, seed++);
    ExpectSameFiles(source.get(), c.degrees, c.what);
  }
}

TEST_F(TurnedTiffTest, CarriesTheResolution) {
  for (Kind kind : {kGreyAscending, kRgb}) {
    BitmapPtr source = MakeSource(50, 40, kind, 7);
    FreeImage_SetDotsPerMeterX(source.get(), 3780);  // 96.012 dpi
    FreeImage_SetDotsPerMeterY(source.get(), 11811);  // 299.9994 dpi
    ExpectSameFiles(source.get(), 30.0, KindName(kind));
  }
}

// Every raw strip of a TIFF file, and the tags that say how to read them.
struct TiffStrips {
  bool bigTiff = false;
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t compression = 0, predictor = 0, photometric = 0, samples = 0;
  std::vector<std::string> strips;
};

TiffStrips ReadStrips(const std::string& path) {
  TiffStrips read;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return read;
  read.bigTiff = TIFFIsBigTIFF(tiff) != 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &read.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &read.height);
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &read.rowsPerStrip);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &read.compression);
  TIFFGetField(tiff, TIFFTAG_PREDICTOR, &read.predictor);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &read.photometric);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &read.samples);
  uint64_t* counts = nullptr;
  TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (tstrile_t k = 0; counts != nullptr && k < TIFFNumberOfStrips(tiff); ++k) {
    std::string strip(counts[k], '\0');
    TIFFReadRawStrip(tiff, k, strip.data(), static_cast<tmsize_t>(strip.size()));
    read.strips.push_back(strip);
  }
  TIFFClose(tiff);
  return read;
}

// Past the classic limit (lowered here) the file is a BigTIFF with the same
// tags and strips, which the library reads back as the same picture: with
// the limit passed at the first band, and halfway, when the strips already
// written move into the BigTIFF.
TEST_F(TurnedTiffTest, WritesBigTiffWhenClassicTiffCannotHoldIt) {
  for (Kind kind : {kGreyDescending, kRgb}) {
    BitmapPtr source = MakeSource(300, 200, kind, 11);
    const std::string libraryPath = Path("library.tif");
    {
      BitmapPtr canvas = Owned(RotateBilinear(source.get(), 30.0));
      ASSERT_TRUE(FreeImage_Save(FIF_TIFF, canvas.get(), libraryPath.c_str(), 0));
    }
    const std::uint64_t half = ReadWholeFile(libraryPath).size() / 2;
    for (const std::uint64_t limit : {std::uint64_t{20000}, half}) {
      for (unsigned threads : {1u, 3u}) {
        SaveOptions options;
        options.threads = threads;
        SaveSeams seams;
        seams.classicTiffLimit = limit;
        const std::string path = Path("big.tif");
        const SaveResult result =
            SaveTurnedTiff(source.get(), 30.0, path.c_str(), options, seams);
        ASSERT_EQ(result.outcome, SaveOutcome::kWritten);
        EXPECT_TRUE(result.bigTiff);
        const TiffStrips big = ReadStrips(path);
        const TiffStrips classic = ReadStrips(libraryPath);
        EXPECT_TRUE(big.bigTiff);
        EXPECT_FALSE(classic.bigTiff);
        EXPECT_EQ(big.width, classic.width);
        EXPECT_EQ(big.height, classic.height);
        EXPECT_EQ(big.rowsPerStrip, classic.rowsPerStrip);
        EXPECT_EQ(big.compression, classic.compression);
        EXPECT_EQ(big.predictor, classic.predictor);
        EXPECT_EQ(big.photometric, classic.photometric);
        EXPECT_EQ(big.samples, classic.samples);
        EXPECT_TRUE(big.strips == classic.strips) << KindName(kind);
        EXPECT_GT(big.strips.size(), 10u);
        // The library reads it back as the same picture.
        BitmapPtr fromBig = Owned(FreeImage_Load(FIF_TIFF, path.c_str()));
        BitmapPtr fromClassic = Owned(FreeImage_Load(FIF_TIFF, libraryPath.c_str()));
        ASSERT_NE(fromBig, nullptr);
        ASSERT_NE(fromClassic, nullptr);
        const unsigned rowBytes = FreeImage_GetLine(fromBig.get());
        for (unsigned r = 0; r < FreeImage_GetHeight(fromBig.get()); ++r) {
          ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(fromBig.get(), static_cast<int>(r)),
                                FreeImage_GetScanLine(fromClassic.get(), static_cast<int>(r)),
                                rowBytes), 0) << "scanline " << r;
        }
      }
    }
  }
}

}  // namespace
