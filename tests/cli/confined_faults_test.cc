// The image library's known faults, each as a small file: the confined
// worker turns each into one line (a crash, an endless loop stopped) or a
// picture made of what the file holds and zeros, never of memory; every run
// ends with status 0, leaves no temporary file and keeps an earlier
// filtered.tif where nothing new is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cli_fixture.h"
#include "tools/format_samples.h"

namespace {

// The first `length` bytes of the generated sample `name`.
std::string SampleCut(const std::string& name, std::size_t length) {
  for (const FormatSample& sample : MakeFormatSamples()) {
    if (sample.name == name) {
      const std::string bytes(sample.bytes.begin(), sample.bytes.end());
      return bytes.substr(0, length);
    }
  }
  ADD_FAILURE() << "no sample " << name;
  return "";
}

struct Fault {
  const char* what;
  const char* name;  // the file's name: some formats are known by it alone
  std::string bytes;
  // Standard output, with the file's path where "@" is; a stderr excerpt.
  std::string out;
  std::string errExcerpt;
};

std::string WithPath(const std::string& text, const std::string& path) {
  std::string result = text;
  const std::size_t at = result.find('@');
  if (at != std::string::npos) result.replace(at, 1, path);
  return result;
}

class ConfinedFaultsTest : public CliTest {
 protected:
  std::string WriteInput(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// The TGA reader's use after free: a SIGSEGV, or, in a build under
// AddressSanitizer, its report and then abort (the test runs set
// abort_on_error).
#if defined(__SANITIZE_ADDRESS__)
constexpr char kUseAfterFreeSignal[] = "SIGABRT";
#else
constexpr char kUseAfterFreeSignal[] = "SIGSEGV";
#endif

TEST_F(ConfinedFaultsTest, EachKnownFaultIsALine) {
  const std::string tga = ReadWholeFile(ZELVAN_FINDINGS "/tga-use-after-free.tga");
  ASSERT_EQ(tga.size(), 29u);
  const std::string unallocated = ReadWholeFile(ZELVAN_FINDINGS "/tga-unallocated-picture.tga");
  ASSERT_EQ(unallocated.size(), 31u);
  const std::string tiff = ReadWholeFile(ZELVAN_FINDINGS "/tiff-assign-pixel-assert.tif");
  ASSERT_EQ(tiff.size(), 568u);
  const std::string ras = ReadWholeFile(ZELVAN_FINDINGS "/ras-endless-loop.ras");
  ASSERT_EQ(ras.size(), 155u);
  const std::string stopped = "File \"@\" sends the library's reader into an "
                              "endless loop at its end; the load was stopped.\n";
  const std::vector<Fault> faults = {
      {"use after free in the TGA reader", "fault.tga", tga,
       std::string("File \"@\" crashed the image library's reader (") +
           kUseAfterFreeSignal + ").\n",
       ""},
      // A picture handed back that could not be allocated: the first call
      // into the library on it faults.
      {"unallocated picture from the TGA reader", "fault2.tga", unallocated,
       std::string("File \"@\" crashed the image library's reader (") +
           kUseAfterFreeSignal + ").\n",
       ""},
      // The library's own assertion on a damaged directory: an abort.
      {"assertion in the TIFF reader", "fault.tif", tiff,
       "File \"@\" crashed the image library's reader (SIGABRT).\n", "Assertion"},
      {"PICT reader spinning on an empty file", "empty.pct", "", stopped, ""},
      {"IFF reader spinning on a cut-short file", "cut.iff",
       SampleCut("iff-bitmap-8.iff", 15), stopped, ""},
      {"XBM reader spinning on a cut-short file", "cut.xbm",
       SampleCut("xbm-bitmap-1.xbm", 92), stopped, ""},
      {"MNG reader spinning on the signature alone", "cut.mng",
       SampleCut("mng-bitmap-24.mng", 8), stopped, ""},
      // A header of 33554437 rows, read on past the end of the file.
      {"SUN RAS reader reading rows past the end of a fuzzed file", "spin.ras", ras,
       stopped, ""},
      // It spun on stale buffer bytes; with the missing ones read as zeros
      // it comes to an end.
      {"OpenEXR reader on a cut-short file", "cut.exr",
       SampleCut("exr-rgbf-96.exr", 180), "Unsupported color mode.\n",
       "\" is cut short: its reader asked for 33 bytes past the end"},
  };
  for (const Fault& fault : faults) {
    const std::string input = WriteInput(fault.name, fault.bytes);
    std::ofstream(Output(), std::ios::binary) << EarlierBytes();
    const ToolRun run = Run({input, "30"});
    EXPECT_EQ(run.signal, 0) << fault.what;
    EXPECT_EQ(run.exitStatus, 0) << fault.what;
    EXPECT_EQ(StripLibraryBlocks(run.out), WithPath(fault.out, input)) << fault.what;
    EXPECT_NE(run.err.find(fault.errExcerpt), std::string::npos)
        << fault.what << ": " << run.err;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"}) << fault.what;
    EXPECT_TRUE(ReadWholeFile(Output()) == EarlierBytes()) << fault.what;
  }
}

// Files whose reader takes bytes past the end to fill its picture: the
// picture is made of the file's bytes and zeros, the same as the file
// padded with zeros gives, and standard error says by how much.
TEST_F(ConfinedFaultsTest, BytesPastTheEndReadAsZeros) {
  struct CutShort {
    const char* what;
    const char* name;
    std::string bytes;
    std::size_t padded;  // the length of the same file made whole
    const char* excerpt;
  };
  const std::string pgm = "P5\n100 80\n255\nabcdefgh";
  const std::vector<CutShort> cases = {
      {"binary PGM cut short", "cut.pgm", pgm, pgm.size() + 8000 - 8,
       "\" is cut short: its reader asked for 7992 bytes past the end, which read as zeros.\n"},
      {"empty PCD", "empty.pcd", "", 0, "\" is cut short: its reader asked for "},
  };
  for (const CutShort& c : cases) {
    const std::string input = WriteInput(c.name, c.bytes);
    const ToolRun run = Run({input, "30"});
    EXPECT_EQ(run.exitStatus, 0) << c.what;
    EXPECT_EQ(StripLibraryBlocks(run.out), "") << c.what;
    EXPECT_NE(run.err.find(c.excerpt), std::string::npos) << c.what << ": " << run.err;
    const std::string first = ReadWholeFile(Output());
    EXPECT_FALSE(first.empty()) << c.what;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"}) << c.what;
    // Every run gives the same bytes.
    ASSERT_EQ(Run({input, "30"}).exitStatus, 0);
    EXPECT_TRUE(ReadWholeFile(Output()) == first) << c.what;
    if (c.padded > 0) {
      std::string whole = c.bytes;
      whole.resize(c.padded, '\0');
      const ToolRun padded = Run({WriteInput(std::string("whole-") + c.name, whole), "30"});
      EXPECT_EQ(padded.err, "") << c.what;
      EXPECT_TRUE(ReadWholeFile(Output()) == first) << c.what << ": not the zero-padded picture";
    }
  }
}

}  // namespace
