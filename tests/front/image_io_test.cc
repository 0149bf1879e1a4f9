// Loader and message reporter, in process, with standard output captured.
#include "front/image_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_bitmaps.h"

namespace {

// Runs `body` with standard output sent to a file and returns what it wrote.
template <typename Body>
std::string CaptureStdout(const std::string& file, Body body) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return ReadWholeFile(file);
}

using ImageIoTest = TempDirTest;

TEST_F(ImageIoTest, ReporterPrintsTheBlockVerbatim) {
  std::string out = CaptureStdout(Path("out.txt"), [] {
    ReportLibraryMessage(FIF_PNG, "bad %s %n %d data");
  });
  EXPECT_EQ(out, "\n*** PNG Format\nbad %s %n %d data ***\n");

  out = CaptureStdout(Path("out.txt"), [] {
    ReportLibraryMessage(FIF_UNKNOWN, "no format");
  });
  EXPECT_EQ(out, "\n*** (null) Format\nno format ***\n");
}

TEST_F(ImageIoTest, ContentDecidesBeforeTheName) {
  BitmapPtr image = RandomBitmap(5, 3, 24, 4);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, image.get(), Path("photo.jpg").c_str()));
  FIBITMAP* loaded = nullptr;
  const std::string out = CaptureStdout(Path("out.txt"), [&] {
    loaded = LoadAnyImage(Path("photo.jpg").c_str(), 0);
  });
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(FreeImage_GetWidth(loaded), 5u);
  EXPECT_EQ(ByteAt(loaded, 4, 2, 1), ByteAt(image.get(), 4, 2, 1));
  UnloadPicture(loaded);
}

TEST_F(ImageIoTest, LoadOutcomes) {
  enum class Line { kNone, kNotFound, kNotRegular, kNotReadable };
  struct LoadCase {
    const char* name;
    const char* contents;  // nullptr: the file does not exist; "/": a directory
    Line line;
  };
  // With no message callback registered, the loader's line is all there is.
  const LoadCase cases[] = {
      {"photo.png", nullptr, Line::kNotFound},
      {"a%s%n.png", nullptr, Line::kNotFound},
      {"data.xyz", nullptr, Line::kNotFound},
      {"photo", nullptr, Line::kNotFound},
      {"noise.xyz", "not a picture at all", Line::kNotReadable},
      {"noise", "not a picture at all", Line::kNotReadable},
      {"fax.g3", "not a picture at all", Line::kNotReadable},  // G3 is not read
      {"empty.bmp", "", Line::kNotFound},
      {"text.png", "not a picture at all", Line::kNotFound},
      {"folder.png", "/", Line::kNotRegular},
      {"folder", "/", Line::kNotRegular},
  };
  for (const LoadCase& t : cases) {
    const std::string path = Path(t.name);
    if (t.contents != nullptr && std::string(t.contents) == "/") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else if (t.contents != nullptr) {
      std::ofstream(path) << t.contents;
    }
    FIBITMAP* loaded = nullptr;
    const std::string out = CaptureStdout(Path("out.txt"), [&] {
      loaded = LoadAnyImage(path.c_str(), 0);
    });
    EXPECT_EQ(loaded, nullptr) << t.name;
    const std::string start = "File \"" + path + "\" ";
    switch (t.line) {
      case Line::kNone: EXPECT_EQ(out, "") << t.name; break;
      case Line::kNotFound: EXPECT_EQ(out, start + "not found.\n") << t.name; break;
      case Line::kNotRegular: EXPECT_EQ(out, start + "is not a regular file.\n") << t.name; break;
      case Line::kNotReadable:
        EXPECT_EQ(out, start + "is not in a format the library can read.\n") << t.name;
        break;
    }
  }
  // The empty path names nothing.
  const std::string out = CaptureStdout(Path("out.txt"), [] { EXPECT_EQ(LoadAnyImage("", 0), nullptr); });
  EXPECT_EQ(out, "File \"\" not found.\n");
}

TEST_F(ImageIoTest, MissingFileGetsTheLibraryBlockThroughTheRegisteredCallback) {
  // The block the library's loading by name prints, raised through whatever
  // callback is registered, for names it reads and paths it can quote.
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  const std::string shortPath = Path("photo.tif");
  const std::string longPath = Path(std::string(kLongestQuotablePath, 'x') + ".png");
  const std::string quotable = Path(std::string(kLongestQuotablePath - Path("").size() - 4, 'q') + ".png");
  ASSERT_EQ(quotable.size(), kLongestQuotablePath);
  struct MissingCase {
    std::string path;
    std::string block;
  };
  const MissingCase cases[] = {
      {shortPath, "\n*** TIFF Format\nFreeImage_Load: failed to open file " + shortPath + " ***\n"},
      {quotable, "\n*** PNG Format\nFreeImage_Load: failed to open file " + quotable + " ***\n"},
      {longPath, ""},
      {Path("photo.g3"), ""},  // a format the library does not read
      {Path("photo"), ""},
  };
  for (const MissingCase& t : cases) {
    const std::string out = CaptureStdout(Path("out.txt"), [&] {
      EXPECT_EQ(LoadAnyImage(t.path.c_str(), 0), nullptr);
    });
    EXPECT_EQ(out, t.block + "File \"" + t.path + "\" not found.\n") << t.path.size();
  }
  FreeImage_SetOutputMessage(nullptr);
}

// libtiff's messages about an input, printed by the handler that was in
// place (libtiff's own, which adds a full stop), keep exactly one full
// stop; the tag-lookup noise is dropped.
TEST(TiffNoise, OtherMessagesPassOnWithOneFullStop) {
  DropTiffTagLookupNoise();
  testing::internal::CaptureStderr();
  TIFFErrorExt(nullptr, "TIFFFetchDirectory", "No space for temp buffer.");
  TIFFErrorExt(nullptr, "TIFFReadDirectory", "Failed to read directory at offset %d", 27);
  TIFFWarningExt(nullptr, "TIFFReadDirectory", "Unknown field with tag %u ignored.", 65000u);
  TIFFErrorExt(nullptr, "TIFFFieldWithTag", "Internal error, unknown tag 0x%x", 0x8298);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TIFFFetchDirectory: No space for temp buffer.\n"
            "TIFFReadDirectory: Failed to read directory at offset 27.\n"
            "TIFFReadDirectory: Warning, Unknown field with tag 65000 ignored.\n");
}

}  // namespace
