// The fixture of the command-line tests: a fresh working directory for the
// tool inside a fresh test directory, inputs written beside it, and what to
// expect from it.
#ifndef ZELVAN_TESTS_CLI_FIXTURE_H_
#define ZELVAN_TESTS_CLI_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rotate/bilinear_rotation.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_bitmaps.h"
#include "tests/support/tool_runner.h"

// Everything below `dir` by relative path: "dir", "link:<target>" or
// "file:<contents>", so that two snapshots compare byte for byte.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      entries[name] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "dir";
    } else {
      entries[name] = "file:" + ReadWholeFile(entry.path().string());
    }
  }
  return entries;
}

// What remains of the tool's standard output once every library message
// block ("\n*** <format> Format\n<message> ***\n") is taken out; a block
// that does not end is left in, so that the remainder shows it.
inline std::string StripLibraryBlocks(const std::string& out) {
  std::string rest;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.compare(at, 5, "\n*** ") == 0
                                ? out.find(" ***\n", out.find(" Format\n", at))
                                : std::string::npos;
    if (end == std::string::npos) {
      rest += out[at++];
    } else {
      at = end + 5;
    }
  }
  return rest;
}

// The last line of a save that failed.
constexpr char kNotWritten[] = "File \"filtered.tif\" not written.\n";

// Bytes of an earlier result that must survive a failed save.
inline std::string EarlierBytes() {
  std::mt19937 rng(5);
  std::string bytes(3000, '\0');
  for (char& ch : bytes) ch = static_cast<char>(rng());
  return bytes;
}

class CliTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    work_ = Path("work");
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
  }

  ToolRun Run(const std::vector<std::string>& args,
              const ChildSetup& setup = nullptr) {
    return RunTool(args, work_, dir_, setup);
  }

  // Names of the files the tool left in its working directory.
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::string Output() const { return work_ + "/filtered.tif"; }

  // Saves `image` as `name` in the test directory and returns its path.
  std::string SaveInput(FIBITMAP* image, FREE_IMAGE_FORMAT fif,
                        const std::string& name) {
    const std::string path = Path(name);
    EXPECT_TRUE(FreeImage_Save(fif, image, path.c_str(), 0)) << name;
    return path;
  }

  // What the tool must write for `source` turned by `degrees`: the engine's
  // result saved the same way.
  std::string ExpectedTiff(FIBITMAP* source, double degrees) {
    BitmapPtr result = Owned(RotateBilinear(source, degrees));
    const std::string path = Path("expected.tif");
    EXPECT_TRUE(FreeImage_Save(FIF_TIFF, result.get(), path.c_str(), 0));
    return ReadWholeFile(path);
  }

  std::string work_;
};

// The loader's lines for `path`, as the tool prints them on a pipe or file.
inline std::string NotFoundLine(const std::string& path) {
  return "File \"" + path + "\" not found.\n";
}
inline std::string NotRegularLine(const std::string& path) {
  return "File \"" + path + "\" is not a regular file.\n";
}
inline std::string NotReadableLine(const std::string& path) {
  return "File \"" + path + "\" is not in a format the library can read.\n";
}
// The start of the line for a picture too large for the memory the tool
// may use, up to the figure that depends on the machine, and its end.
inline std::string TooLargeStart(const std::string& path, const std::string& size,
                                 const std::string& mebibytes) {
  return "File \"" + path + "\" is too large: " + size + " pixels need " +
         mebibytes + " MiB, more than the ";
}
constexpr const char kTooLargeEnd[] = " MiB this process may use.\n";
// Whether `out` is a too-large line for `path`, whatever the figures.
inline bool IsTooLargeLine(const std::string& out, const std::string& path) {
  const std::string start = "File \"" + path + "\" is too large: ";
  const std::string end = kTooLargeEnd;
  return out.size() > start.size() + end.size() && out.compare(0, start.size(), start) == 0 &&
         out.compare(out.size() - end.size(), end.size(), end) == 0 &&
         out.find('\n') == out.size() - 1;
}
// The lines of a confined reader that crashed or looped.
inline std::string CrashedLine(const std::string& path, const std::string& signal) {
  return "File \"" + path + "\" crashed the image library's reader (" + signal + ").\n";
}
inline std::string EndlessLoopLine(const std::string& path) {
  return "File \"" + path +
         "\" sends the library's reader into an endless loop at its end; the load was stopped.\n";
}
// What the tool prints when memory runs out outside the save.
constexpr const char kOutOfMemory[] =
    "Not enough memory.\nFile \"filtered.tif\" not written.\n";

#endif  // ZELVAN_TESTS_CLI_FIXTURE_H_
