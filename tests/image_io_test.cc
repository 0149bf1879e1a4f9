// Loader and message reporter, in process, with standard output captured.
#include "image_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_dir.h"
#include "test_bitmaps.h"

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
  FreeImage_Unload(loaded);
}

TEST_F(ImageIoTest, LoadOutcomes) {
  struct LoadCase {
    const char* name;
    const char* contents;  // nullptr: the file does not exist
    bool notFoundLine;
  };
  // A file without a recognised format by content or name is dropped
  // silently; one whose format is known but does not load is "not found".
  const LoadCase cases[] = {
      {"photo.png", nullptr, true},
      {"a%s%n.png", nullptr, true},
      {"data.xyz", nullptr, false},
      {"noise.xyz", "not a picture at all", false},
      {"empty.bmp", "", true},
      {"text.png", "not a picture at all", true},
  };
  for (const LoadCase& t : cases) {
    const std::string path = Path(t.name);
    if (t.contents != nullptr) std::ofstream(path) << t.contents;
    FIBITMAP* loaded = nullptr;
    const std::string out = CaptureStdout(Path("out.txt"), [&] {
      loaded = LoadAnyImage(path.c_str(), 0);
    });
    EXPECT_EQ(loaded, nullptr) << t.name;
    const std::string line = "File \"" + path + "\" not found.\n";
    if (t.notFoundLine) {
      // Library messages raised while loading come first.
      ASSERT_GE(out.size(), line.size()) << t.name;
      EXPECT_EQ(out.substr(out.size() - line.size()), line) << t.name;
    } else {
      EXPECT_EQ(out, "") << t.name;
    }
  }
}

}  // namespace
