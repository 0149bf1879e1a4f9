// The strip writer on its own: bitmaps the engine never makes, a file cut
// short, the room classic TIFF leaves.
#include "tiff/strip_file.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_bitmaps.h"

namespace {

using TiffWriterTest = TempDirTest;

// The file the library's writer makes of `image`, as the writer sees it.
TiffTarget DescribeFile(FIBITMAP* image, const char* name) {
  TiffTarget target;
  target.picture = DescribeBitmap(image);
  target.layout = PlanStrips(target.picture, name);
  target.name = name;
  return target;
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

  const TiffTarget target = DescribeFile(image.get(), "strips.tif");
  const TiffPicture& picture = target.picture;
  const StripLayout& layout = target.layout;
  ASSERT_GT(layout.rowsPerStrip, 0u);
  std::vector<BYTE> rows(layout.rowBytes * picture.height);
  for (unsigned t = 0; t < picture.height; ++t) {
    std::memcpy(&rows[t * layout.rowBytes],
                FreeImage_GetScanLine(image.get(), static_cast<int>(picture.height - 1 - t)),
                layout.rowBytes);
  }
  StripScratch scratch;
  for (unsigned stripsPerBand : {1u, 3u, 1000u}) {
    const std::string path = Path("strips.tif");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    TiffStripFile file;
    bool ok = file.Open(fd, target);
    const unsigned rowsPerBand = stripsPerBand * layout.rowsPerStrip;
    for (unsigned first = 0; ok && first < picture.height; first += rowsPerBand) {
      const unsigned count = std::min(rowsPerBand, picture.height - first);
      CompressedStrips strips;
      ok = CompressStrips(target, RowBlock{&rows[first * layout.rowBytes], count},
                          scratch, strips) &&
           file.AppendStrips(strips);
    }
    ok = ok && file.Finish();
    const TiffCheck check = CheckTiffComplete(fd, target);
    EXPECT_TRUE(ok && check.complete) << check.why;
    close(fd);
    EXPECT_TRUE(ReadWholeFile(path) == expected) << stripsPerBand << " strips per band";
  }
}

// The completeness check finds a file whose strips are not all there.
TEST_F(TiffWriterTest, CompletenessCheckFindsMissingStrips) {
  BitmapPtr image = RandomBitmap(64, 64, 24, 9);
  const std::string path = Path("library.tif");
  ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), path.c_str(), 0));
  const TiffTarget target = DescribeFile(image.get(), "library.tif");
  {
    const int fd = open(path.c_str(), O_RDONLY);
    const TiffCheck check = CheckTiffComplete(fd, target);
    EXPECT_TRUE(check.complete) << check.why;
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
    EXPECT_FALSE(CheckTiffComplete(fd, target).complete) << keep << " bytes kept";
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
    EXPECT_FALSE(CheckTiffComplete(fd, target).complete);
    close(fd);
  }
}

TEST(ClassicTiffLimit, LeavesRoomForTheDirectory) {
  EXPECT_TRUE(FitsClassicTiff(1000, 10));
  EXPECT_TRUE(FitsClassicTiff(0xFFFFFFFFull - 8 - 1000000, 1000));
  EXPECT_FALSE(FitsClassicTiff(0xFFFFFFFFull - 8, 1));
  EXPECT_FALSE(FitsClassicTiff(0xFFFFFFFFull - 8 - 1000000, 200000));
  EXPECT_FALSE(FitsClassicTiff(1ull << 33, 1));
}

// The smallest file a picture can make is a lower bound of every real
// file (never refuse what fits), and near the real size of the pictures
// that compress best (uniform, whose predictor differences are all zero),
// so that it refuses what cannot fit. Rows of 1 to 100000 pixels: strips
// of many rows, of one row, and of one row longer than an LZW table holds.
TEST_F(TiffWriterTest, SmallestFileBoundsRealFilesFromBelow) {
  struct Case {
    unsigned width, height, bpp;
    int fill;  // -1: random bytes
  };
  const Case cases[] = {
      {1, 1, 8, 255},      {7, 3, 24, 255},     {640, 480, 24, 255},
      {640, 480, 8, 0},    {3000, 40, 24, 255}, {100000, 3, 24, 255},
      {100000, 2, 8, 17},  {331, 201, 24, -1},  {1, 20000, 24, 255},
  };
  for (const Case& c : cases) {
    BitmapPtr image = c.fill < 0 ? RandomBitmap(c.width, c.height, c.bpp, 5)
                                 : Owned(FreeImage_Allocate(c.width, c.height, c.bpp));
    ASSERT_NE(image, nullptr);
    if (c.fill >= 0) {
      for (unsigned y = 0; y < c.height; ++y)
        std::memset(FreeImage_GetScanLine(image.get(), y), c.fill,
                    FreeImage_GetLine(image.get()));
    }
    const std::string path = Path("real.tif");
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), path.c_str(), 0));
    const std::uint64_t real = ReadWholeFile(path).size();
    const std::uint64_t bound = SmallestFileBytes(DescribeFile(image.get(), "real.tif"));
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                             " x " + std::to_string(c.bpp) + ", fill " + std::to_string(c.fill);
    EXPECT_LE(bound, real) << what;
    EXPECT_GT(bound, 0u) << what;
    if (c.fill >= 0 && c.width * c.height >= 1000) {
      EXPECT_GE(bound * 3, real - 400) << what << ": the bound is far below the file";
    }
  }
}

}  // namespace
