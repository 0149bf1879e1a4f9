// The command line end to end: the built tool runs in a fresh working
// directory; standard output, exit status and filtered.tif are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

// Drives the tool through usage errors, accepted pictures, angle parsing and rejected inputs.
// Tests that need a picture mostly build a bitmap in memory, save it as the input, run the tool on
// it and compare what comes back. Exit status 0 is expected even for failures, so the printed text
// and the presence of filtered.tif are what tell the outcomes apart. Inputs are stored where
// WorkFiles() does not list them, which lets an empty list mean that nothing was written.
const char kUsage[] = "Usage : zelvan <input_file> <angle (double degrees)>\n";

TEST_F(CliTest, WrongArgumentCountPrintsUsage) {
  // Zero, one, three and four arguments surround the accepted count of two on both sides.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"in.png"}, {"in.png", "30", "extra"}, {"a", "b", "c", "d"}};
  for (const auto& args : cases) {
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, kUsage) << args.size() << " arguments";
    EXPECT_TRUE(WorkFiles().empty());
  }
}

TEST_F(CliTest, TurnsAndWritesTheEngineResultAsTiff) {
  for (unsigned bpp : {8u, 24u}) {
    BitmapPtr source = RandomBitmap(37, 23, bpp, bpp);
    // The two resolutions differ (3780 and 1890), so the axes of the input can be told apart.
    FreeImage_SetDotsPerMeterX(source.get(), 3780);
    FreeImage_SetDotsPerMeterY(source.get(), 1890);
    const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
    const ToolRun run = Run({input, "30"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"});
    EXPECT_EQ(FreeImage_GetFileType(Output().c_str(), 0), FIF_TIFF);
    // The comparison is byte for byte, so the file's tags and layout count as well as its pixels.
    EXPECT_TRUE(ReadWholeFile(Output()) == ExpectedTiff(source.get(), 30.0))
        << "bpp " << bpp;
  }
}

TEST_F(CliTest, TurnsTheSamplePicture) {
  const ToolRun run = Run({ZELVAN_SAMPLE, "30"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  // Loading with the format fixed to TIFF yields null for anything else, and the fatal check stops
  // before the size is read.
  BitmapPtr result = Owned(FreeImage_Load(FIF_TIFF, Output().c_str()));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(result.get()), 794u);
  EXPECT_EQ(FreeImage_GetHeight(result.get()), 736u);
  EXPECT_EQ(FreeImage_GetBPP(result.get()), 24u);
}

TEST_F(CliTest, AngleTextFollowsTheDecimalGrammar) {
  BitmapPtr source = RandomBitmap(21, 13, 24, 77);
  const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
  struct AngleCase {
    const char* text;
    double degrees;
  };
  // The longest valid prefix counts, with d accepted as an exponent letter: "1d1" is 10. "30e" has
  // no exponent digits and stays 30, "2,5" stops at the comma, and "- 5" has no digit right after
  // its sign, so it gives 0.
  const AngleCase cases[] = {
      {"abc", 0},  {"1e1", 10},  {"1d1", 10}, {"  -30", -30}, {"30x", 30},
      {"30e", 30}, {"30+5", 30}, {"2,5", 2},  {"- 5", 0},     {"0x10", 0},
      {"inf", 0},  {"nan", 0},
  };
  for (const AngleCase& t : cases) {
    const ToolRun run = Run({input, t.text});
    EXPECT_EQ(run.exitStatus, 0) << t.text;
    EXPECT_EQ(run.out, "") << t.text;
    EXPECT_TRUE(ReadWholeFile(Output()) == ExpectedTiff(source.get(), t.degrees))
        << "angle text \"" << t.text << "\"";
    // Several cases share an angle, such as "30x" and "30e"; a file left behind would let a run
    // that wrote nothing pass.
    std::filesystem::remove(Output());
  }
}

TEST_F(CliTest, InfiniteAngleWritesNothing) {
  BitmapPtr source = RandomBitmap(8, 8, 8, 3);
  const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
  // Both exponents exceed the range of a double, so the value overflows to infinity, unlike the
  // word "inf", which reads as 0 and still produces a file.
  for (const char* text : {"1e400", "-1d999"}) {
    const ToolRun run = Run({input, text});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(WorkFiles().empty()) << text;
  }
}

TEST_F(CliTest, UnsupportedPicturesAreRejected) {
  struct DepthCase {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
    FREE_IMAGE_FORMAT fif;
  };
  // Depth alone does not identify a picture: 16 and 32 bits each appear with two different pixel
  // types.
  const DepthCase cases[] = {
      {"rgba.png", FIT_BITMAP, 32, FIF_PNG},
      {"mono.bmp", FIT_BITMAP, 1, FIF_BMP},
      {"sixteen.bmp", FIT_BITMAP, 4, FIF_BMP},
      {"rgb555.bmp", FIT_BITMAP, 16, FIF_BMP},
      {"grey16.png", FIT_UINT16, 16, FIF_PNG},
      {"rgb48.png", FIT_RGB16, 48, FIF_PNG},
      {"float.tif", FIT_FLOAT, 32, FIF_TIFF},
  };
  for (const DepthCase& t : cases) {
    BitmapPtr image = Owned(FreeImage_AllocateT(t.type, 4, 3, t.bpp));
    const std::string input = SaveInput(image.get(), t.fif, t.name);
    const ToolRun run = Run({input, "30"});
    EXPECT_EQ(run.exitStatus, 0) << t.name;
    EXPECT_EQ(run.out, "Unsupported color mode.\n") << t.name;
    EXPECT_TRUE(WorkFiles().empty()) << t.name;
  }
}

TEST_F(CliTest, InputsTheLoaderCannotUse) {
  // Only the eight-byte PNG signature is written, so the format is recognised but no image
  // follows. The temporary stream closes at the end of the statement, before the tool runs.
  std::ofstream(Path("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n";
  struct InputCase {
    std::string path;
    std::string out;  // exact output, or its last line when prefixed "..."
  };
  // The library reports a file it cannot open; the message is printed
  // verbatim, % sequences and all.
  const InputCase cases[] = {
      {"photo.png",
       "\n*** PNG Format\nFreeImage_Load: failed to open file photo.png ***\n"
       "File \"photo.png\" not found.\n"},
      {"a%s%n.png",
       "\n*** PNG Format\nFreeImage_Load: failed to open file a%s%n.png ***\n"
       "File \"a%s%n.png\" not found.\n"},
      {"data.xyz", ""},
      {Path("broken.png"), "...File \"" + Path("broken.png") + "\" not found.\n"},
  };
  for (const InputCase& t : cases) {
    const ToolRun run = Run({t.path, "30"});
    EXPECT_EQ(run.exitStatus, 0) << t.path;
    if (t.out.rfind("...", 0) == 0) {
      // The library's own message block comes first.
      const std::string tail = t.out.substr(3);
      EXPECT_EQ(run.out.rfind("\n*** PNG Format\n", 0), 0u) << run.out;
      // Fatal because a shorter output would make the subtraction below wrap around and substr
      // throw.
      ASSERT_GE(run.out.size(), tail.size());
      EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(run.out, t.out) << t.path;
    }
    EXPECT_TRUE(WorkFiles().empty()) << t.path;
  }
}

}  // namespace
