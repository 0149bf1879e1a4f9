// The strip writer on its own: bitmaps the engine never makes, a file cut
// short, the room classic TIFF leaves.
#include "tiff/strip_file.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>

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

// The rows of `image` top-down, as the file has them.
std::vector<BYTE> FileRowsOf(FIBITMAP* image, const TiffTarget& target) {
  const unsigned height = target.picture.height;
  const std::size_t rowBytes = target.layout.rowBytes;
  std::vector<BYTE> rows(rowBytes * height);
  for (unsigned t = 0; t < height; ++t) {
    std::memcpy(&rows[t * rowBytes],
                FreeImage_GetScanLine(image, static_cast<int>(height - 1 - t)), rowBytes);
  }
  return rows;
}

// Writes the file of `target` into `fd` in bands of 16 strips, writing
// behind when `behind`; true when every call succeeded.
bool WriteInBands(int fd, const TiffTarget& target, const std::vector<BYTE>& rows,
                  bool behind, std::uint64_t classicLimit = kClassicTiffLimit) {
  const StripLayout& layout = target.layout;
  const unsigned height = target.picture.height;
  StripScratch scratch;
  TiffStripFile file;
  bool ok = file.Open(fd, target, classicLimit);
  if (ok && behind) file.WriteBehind();
  const unsigned rowsPerBand = 16 * layout.rowsPerStrip;
  for (unsigned first = 0; ok && first < height; first += rowsPerBand) {
    const unsigned count = std::min(rowsPerBand, height - first);
    CompressedStrips strips;
    ok = CompressStrips(target, RowBlock{&rows[first * layout.rowBytes], count},
                        scratch, strips) &&
         file.AppendStrips(strips);
  }
  return ok && file.Finish();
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

// Random pixels, so that the strips outgrow the sink's buffer several
// times over (LZW makes random bytes larger).
constexpr unsigned kRandomWidth = 1200;
constexpr unsigned kRandomHeight = 1000;

// Writing behind gives the file written in place, byte for byte: the
// header and directory written over earlier bytes, and the switch to
// BigTIFF that reads the strips back and lets them stand.
TEST_F(TiffWriterTest, WritingBehindGivesTheSameFile) {
  BitmapPtr image = RandomBitmap(kRandomWidth, kRandomHeight, 24, 11);
  const TiffTarget target = DescribeFile(image.get(), "strips.tif");
  const std::vector<BYTE> rows = FileRowsOf(image.get(), target);
  // The default limit; one that strip 300 or so crosses.
  for (const std::uint64_t limit : {kClassicTiffLimit, std::uint64_t{3} << 20}) {
    std::string files[2];
    for (const bool behind : {false, true}) {
      const std::string path = Path("strips.tif");
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(WriteInBands(fd, target, rows, behind, limit));
      const TiffCheck check = CheckTiffComplete(fd, target);
      EXPECT_TRUE(check.complete) << check.why << (behind ? " behind" : " in place");
      close(fd);
      files[behind] = ReadWholeFile(path);
    }
    EXPECT_GT(files[0].size(), std::size_t{4} << 20);
    EXPECT_TRUE(files[0] == files[1]) << "limit " << limit;
  }
}

// A write that fails, in place or on the writer's thread, is reported
// once, with the system's reason, and nothing else is said.
TEST_F(TiffWriterTest, AWriteThatFailsIsReportedOnce) {
  BitmapPtr image = RandomBitmap(kRandomWidth, kRandomHeight, 24, 12);
  const TiffTarget described = DescribeFile(image.get(), "strips.tif");
  const std::vector<BYTE> rows = FileRowsOf(image.get(), described);
  // As after "ulimit -f": writes past 1.5 MiB fail with EFBIG, the second
  // buffer's partly. The tool ignores SIGXFSZ while it saves.
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  for (const bool behind : {false, true}) {
    std::FILE* said = std::tmpfile();
    ASSERT_NE(said, nullptr);
    bool ok;
    {
      FileMessages messages(said);
      TiffTarget target = described;
      target.messages = &messages;
      const int fd = open(Path("strips.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      rlimit limit = before;
      limit.rlim_cur = 3 << 19;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      ok = WriteInBands(fd, target, rows, behind);
      setrlimit(RLIMIT_FSIZE, &before);
      close(fd);
    }
    EXPECT_FALSE(ok);
    std::string text(4096, '\0');
    std::rewind(said);
    text.resize(std::fread(&text[0], 1, text.size(), said));
    std::fclose(said);
    EXPECT_EQ(text, "zelvan: cannot write strips.tif: File too large.\n")
        << (behind ? "behind" : "in place");
  }
  std::signal(SIGXFSZ, previous);
}

}  // namespace
