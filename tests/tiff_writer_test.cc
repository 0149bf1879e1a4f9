// The streamed TIFF writer against the image library's own TIFF writer:
// for each canvas, the file the library saves with flags 0 and the file the
// tool streams must be the same bytes, at every thread count.
#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bilinear_rotation.h"
#include "progress_line.h"
#include "temp_dir.h"
#include "test_bitmaps.h"
#include "tiff_strips.h"
#include "turned_tiff.h"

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

class TiffWriterTest : public TempDirTest {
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
                           TurnResult* result = nullptr) {
    TurnSchedule schedule;
    schedule.threads = threads;
    const std::string path = Path("streamed.tif");
    const TurnResult turned = TurnIntoTiff(source, degrees, path.c_str(), schedule);
    EXPECT_EQ(turned.outcome, TurnOutcome::kWritten);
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

TEST_F(TiffWriterTest, SameBytesAsTheLibraryForEverySize) {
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

TEST_F(TiffWriterTest, SameBytesAsTheLibraryForTurnedCanvases) {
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

TEST_F(TiffWriterTest, CarriesTheResolution) {
  for (Kind kind : {kGreyAscending, kRgb}) {
    BitmapPtr source = MakeSource(50, 40, kind, 7);
    FreeImage_SetDotsPerMeterX(source.get(), 3780);  // 96.012 dpi
    FreeImage_SetDotsPerMeterY(source.get(), 11811);  // 299.9994 dpi
    ExpectSameFiles(source.get(), 30.0, KindName(kind));
  }
}

// The writer itself, on bitmaps the engine never makes: a colour palette
// (a colour map and no predictor), saved strip by strip in bands of
// several sizes.
TEST_F(TiffWriterTest, WritesAColourPaletteLikeTheLibrary) {
  BitmapPtr image = RandomBitmap(300, 97, 8, 3);
  RGBQUAD* palette = FreeImage_GetPalette(image.get());
  for (unsigned i = 0; i < 256; ++i) {
    palette[i].rgbRed = static_cast<BYTE>(i);
    palette[i].rgbGreen = static_cast<BYTE>(255 - i);
    palette[i].rgbBlue = static_cast<BYTE>(i * 7);
  }
  ASSERT_EQ(FreeImage_GetColorType(image.get()), FIC_PALETTE);
  const std::string libraryPath = Path("library.tif");
  ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), libraryPath.c_str(), 0));
  const std::string expected = ReadWholeFile(libraryPath);

  const TiffPicture picture = DescribeBitmap(image.get());
  const StripLayout layout = PlanStrips(picture);
  ASSERT_GT(layout.rowsPerStrip, 0u);
  std::vector<BYTE> rows(layout.rowBytes * picture.height);
  for (unsigned t = 0; t < picture.height; ++t) {
    std::memcpy(&rows[t * layout.rowBytes],
                FreeImage_GetScanLine(image.get(), static_cast<int>(picture.height - 1 - t)),
                layout.rowBytes);
  }
  for (unsigned stripsPerBand : {1u, 3u, 1000u}) {
    const std::string path = Path("strips.tif");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    TiffStripFile file;
    bool ok = file.Open(fd, picture, false);
    const unsigned rowsPerBand = stripsPerBand * layout.rowsPerStrip;
    for (unsigned first = 0; ok && first < picture.height; first += rowsPerBand) {
      const unsigned count = std::min(rowsPerBand, picture.height - first);
      CompressedStrips strips;
      ok = CompressStrips(picture, layout, &rows[first * layout.rowBytes], count, strips) &&
           file.AppendStrips(strips);
    }
    ok = ok && file.Finish();
    std::string why;
    EXPECT_TRUE(ok && CheckTiffComplete(fd, picture, why)) << why;
    close(fd);
    EXPECT_TRUE(ReadWholeFile(path) == expected) << stripsPerBand << " strips per band";
  }
}

// The completeness check finds a file whose strips are not all there.
TEST_F(TiffWriterTest, CompletenessCheckFindsMissingStrips) {
  BitmapPtr image = RandomBitmap(64, 64, 24, 9);
  const std::string path = Path("library.tif");
  ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), path.c_str(), 0));
  const TiffPicture picture = DescribeBitmap(image.get());
  std::string why;
  {
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_TRUE(CheckTiffComplete(fd, picture, why)) << why;
    close(fd);
  }
  // Cut the file inside its strip data: the directory is then gone too.
  const std::string whole = ReadWholeFile(path);
  for (std::size_t keep : {std::size_t{0}, std::size_t{8}, whole.size() / 2}) {
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(whole.data(), 1, keep, out);
    std::fclose(out);
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_FALSE(CheckTiffComplete(fd, picture, why)) << keep << " bytes kept";
    close(fd);
  }
  // A directory whose last strip has a byte count of 0.
  {
    TIFF* tiff = TIFFOpen(Path("zero.tif").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 64);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 42);
    std::vector<BYTE> strip(42 * 64 * 3, 7);
    TIFFWriteEncodedStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    const int fd = open(Path("zero.tif").c_str(), O_RDONLY);
    EXPECT_FALSE(CheckTiffComplete(fd, picture, why));
    close(fd);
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
TEST_F(TiffWriterTest, WritesBigTiffWhenClassicTiffCannotHoldIt) {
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
        TurnSchedule schedule;
        schedule.threads = threads;
        schedule.classicLimit = limit;
        const std::string path = Path("big.tif");
        const TurnResult result = TurnIntoTiff(source.get(), 30.0, path.c_str(), schedule);
        ASSERT_EQ(result.outcome, TurnOutcome::kWritten);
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

TEST(ProgressLine, ShowsOnlyWhenAllowedAndAfterTheQuietTime) {
  struct Case {
    bool enabled;
    int quietMs;
    const char* shown;
  };
  const Case cases[] = {
      {true, 0, "\rzelvan: writing out.tif   0%\rzelvan: writing out.tif  25%"
                "\rzelvan: writing out.tif  50%\rzelvan: writing out.tif  75%"
                "\rzelvan: writing out.tif 100%\r\033[K"},
      {false, 0, ""},
      {true, 60000, ""},  // a save quicker than its quiet time shows nothing
  };
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      ProgressLine progress("out.tif", c.enabled, std::chrono::milliseconds(c.quietMs), out);
      for (unsigned done : {0u, 1u, 2u, 2u, 3u, 4u}) progress.Update(done, 4);
    }
    std::rewind(out);
    std::string shown;
    for (int ch; (ch = std::fgetc(out)) != EOF;) shown += static_cast<char>(ch);
    std::fclose(out);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(ClassicTiffLimit, LeavesRoomForTheDirectory) {
  EXPECT_TRUE(FitsClassicTiff(1000, 10));
  EXPECT_TRUE(FitsClassicTiff(0xFFFFFFFFull - 8 - 1000000, 1000));
  EXPECT_FALSE(FitsClassicTiff(0xFFFFFFFFull - 8, 1));
  EXPECT_FALSE(FitsClassicTiff(0xFFFFFFFFull - 8 - 1000000, 200000));
  EXPECT_FALSE(FitsClassicTiff(1ull << 33, 1));
}

}  // namespace
