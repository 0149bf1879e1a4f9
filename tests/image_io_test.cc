// Loader and message reporter, in process, with standard output captured.
#include "image_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_text.h"
#include "memory_budget.h"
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

TEST(ConsoleText, ControlCharactersBecomeQuestionMarksOnlyOnATerminal) {
  struct TextCase {
    std::string text;
    std::string onTerminal;
  };
  const TextCase cases[] = {
      {"plain name.png", "plain name.png"},
      {"", ""},
      {"new\nline\ttab\rcr", "new?line?tab?cr"},
      {"\x1b]0;title\x07", "?]0;title?"},
      {std::string("\x01\x1f\x7f", 3), "???"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      // C1 controls: lone bytes, and U+0080-U+009F in UTF-8, one '?' each.
      {"a\x9b" "6n\x80\x9f", "a?6n??"},
      {"a\xc2\x9b" "6n\xc2\x80\xc2\x9f", "a?6n??"},
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},  // U+00A0, U+00BF: not controls
      // Invalid UTF-8 that is not a C1 byte is kept as it is.
      {"\xe9t\xe9\xff\xfe", "\xe9t\xe9\xff\xfe"},
      {"\xc2", "\xc2"},
      // A lead byte whose continuation is a C1 byte: both are lone bytes.
      {"\xe2\x82", "\xe2?"},
      {"\xc0\x9b", "\xc0?"},          // overlong
      {"\xed\xa0\x80", "\xed\xa0?"},  // a surrogate: not UTF-8
      {"\xf4\x90\x80\x80", "\xf4???"},  // past U+10FFFF
  };
  int primary = -1, secondary = -1;
  ASSERT_EQ(openpty(&primary, &secondary, nullptr, nullptr, nullptr), 0);
  const std::string file = std::filesystem::temp_directory_path() / "zelvan-console-text";
  for (const bool terminal : {true, false}) {
    // What both functions give with standard output on the terminal or on
    // a file; checked once standard output is back, where gtest writes.
    std::vector<std::string> shown, put;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int target = terminal ? dup(secondary) : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, STDOUT_FILENO);
    close(target);
    for (const TextCase& t : cases) {
      shown.push_back(ShownOnConsole(t.text.c_str()));
      std::FILE* stream = std::tmpfile();
      PutShownOnConsole(t.text.c_str(), stream);
      std::rewind(stream);
      put.emplace_back();
      for (int ch; (ch = std::fgetc(stream)) != EOF;) put.back() += static_cast<char>(ch);
      std::fclose(stream);
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string& expected = terminal ? cases[i].onTerminal : cases[i].text;
      EXPECT_EQ(shown[i], expected) << (terminal ? "terminal: " : "file: ") << cases[i].onTerminal;
      EXPECT_EQ(put[i], expected) << (terminal ? "terminal: " : "file: ") << cases[i].onTerminal;
    }
  }
  close(primary);
  close(secondary);
  unlink(file.c_str());
  EXPECT_EQ(ShownOnConsole(nullptr), "");
}

TEST(MemoryBudget, DecodedBitmapBytesIsHeightTimesTheFourBytePitch) {
  struct SizeCase {
    std::uint32_t width, height, bpp;
    std::uint64_t bytes;
  };
  const SizeCase cases[] = {
      {1, 1, 8, 4},          {4, 1, 8, 4},       {5, 1, 8, 8},
      {3, 2, 24, 24},        {4, 3, 24, 36},     {1, 1, 1, 4},
      {33, 2, 1, 16},        {7, 1, 4, 4},       {9, 1, 4, 8},
      {3, 1, 16, 8},         {2, 5, 32, 40},     {3, 1, 48, 20},
      {1, 1, 128, 16},       {0, 100, 24, 0},    {100, 0, 24, 0},
      {65535, 65535, 8, 65535ull * 65536},
      {65535, 65535, 24, 65535ull * 196608},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 8, 0xFFFFFFFFull * 0x100000000ull},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 24, UINT64_MAX},  // saturates
      {0xFFFFFFFFu, 0xFFFFFFFFu, 128, UINT64_MAX},
  };
  for (const SizeCase& t : cases) {
    EXPECT_EQ(DecodedBitmapBytes(t.width, t.height, t.bpp), t.bytes)
        << t.width << " x " << t.height << " x " << t.bpp;
  }
}

// Pages of this process's size (field 0) or data (field 5) in /proc/self/statm.
std::uint64_t StatmBytes(int field) {
  std::ifstream in("/proc/self/statm");
  std::uint64_t value = 0;
  for (int i = 0; i <= field; ++i) in >> value;
  return value * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(MemoryBudget, UsableMemoryFollowsTheAddressSpaceAndDataLimits) {
  struct LimitCase {
    decltype(RLIMIT_AS) resource;
    int statmField;
  };
  constexpr std::uint64_t kRoom = std::uint64_t{256} << 20;
  for (const LimitCase& t : {LimitCase{RLIMIT_AS, 0}, LimitCase{RLIMIT_DATA, 5}}) {
    // In a child, so that the limit does not outlive the check.
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit limit = {StatmBytes(t.statmField) + kRoom, RLIM_INFINITY};
      if (setrlimit(t.resource, &limit) != 0) _exit(2);
      const std::uint64_t usable = UsableMemoryBytes();
      _exit(usable <= kRoom && usable >= kRoom - (std::uint64_t{8} << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "resource " << t.resource;
  }
  // Without a limit of its own the process still has no more than the
  // machine's memory and swap.
  std::ifstream meminfo("/proc/meminfo");
  std::uint64_t total = 0;
  for (std::string key; meminfo >> key;) {
    std::uint64_t kib = 0;
    meminfo >> kib;
    if (key == "MemTotal:" || key == "SwapTotal:") total += kib << 10;
  }
  EXPECT_LE(UsableMemoryBytes(), total);
}

}  // namespace
