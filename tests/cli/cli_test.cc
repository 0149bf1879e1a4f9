// The command line end to end: the built tool runs in a fresh working
// directory; standard output, exit status and filtered.tif are checked.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cli_fixture.h"

namespace {

const char kUsage[] = "Usage : zelvan <input_file> <angle (double degrees)>\n";

TEST_F(CliTest, WrongArgumentCountPrintsUsage) {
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
    FreeImage_SetDotsPerMeterX(source.get(), 3780);
    FreeImage_SetDotsPerMeterY(source.get(), 1890);
    const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
    const ToolRun run = Run({input, "30"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"});
    EXPECT_EQ(FreeImage_GetFileType(Output().c_str(), 0), FIF_TIFF);
    EXPECT_TRUE(ReadWholeFile(Output()) == ExpectedTiff(source.get(), 30.0))
        << "bpp " << bpp;
  }
}

TEST_F(CliTest, TurnsTheSamplePicture) {
  const ToolRun run = Run({ZELVAN_SAMPLE, "30"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  BitmapPtr result = Owned(FreeImage_Load(FIF_TIFF, Output().c_str()));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(result.get()), 794u);
  EXPECT_EQ(FreeImage_GetHeight(result.get()), 736u);
  EXPECT_EQ(FreeImage_GetBPP(result.get()), 24u);
}

TEST_F(CliTest, InfiniteAngleWritesNothingAndSaysSo) {
  BitmapPtr source = RandomBitmap(8, 8, 8, 3);
  const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
  for (const char* text : {"1e400", "-1d999"}) {
    const ToolRun run = Run({input, text});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, std::string("Angle \"") + text + "\" gives no picture.\n");
    EXPECT_TRUE(WorkFiles().empty()) << text;
  }
}

TEST_F(CliTest, UnsupportedPicturesAreRejected) {
  struct DepthCase {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
    FREE_IMAGE_FORMAT fif;
    const char* found;  // what standard error says the file holds
  };
  const DepthCase cases[] = {
      {"rgba.png", FIT_BITMAP, 32, FIF_PNG,
       "32 bits per pixel, pixel type FIT_BITMAP (standard bitmap), colour type "
       "FIC_RGBALPHA (RGB with alpha)"},
      {"mono.bmp", FIT_BITMAP, 1, FIF_BMP,
       "1 bits per pixel, pixel type FIT_BITMAP (standard bitmap), colour type FIC_PALETTE"},
      {"sixteen.bmp", FIT_BITMAP, 4, FIF_BMP,
       "4 bits per pixel, pixel type FIT_BITMAP (standard bitmap), colour type FIC_PALETTE"},
      {"rgb555.bmp", FIT_BITMAP, 16, FIF_BMP,
       "16 bits per pixel, pixel type FIT_BITMAP (standard bitmap), colour type FIC_RGB"},
      {"grey16.png", FIT_UINT16, 16, FIF_PNG,
       "16 bits per pixel, pixel type FIT_UINT16 (16-bit greyscale), colour type "
       "FIC_MINISBLACK (greyscale)"},
      {"rgb48.png", FIT_RGB16, 48, FIF_PNG,
       "48 bits per pixel, pixel type FIT_RGB16 (48-bit RGB), colour type FIC_RGB"},
      {"float.tif", FIT_FLOAT, 32, FIF_TIFF,
       "32 bits per pixel, pixel type FIT_FLOAT (32-bit floating point), colour type "
       "FIC_MINISBLACK (greyscale)"},
  };
  for (const DepthCase& t : cases) {
    BitmapPtr image = Owned(FreeImage_AllocateT(t.type, 4, 3, t.bpp));
    const std::string input = SaveInput(image.get(), t.fif, t.name);
    const ToolRun run = Run({input, "30"});
    EXPECT_EQ(run.exitStatus, 0) << t.name;
    EXPECT_EQ(run.out, "Unsupported color mode.\n") << t.name;
    // Standard error explains, in one line: the file, what it holds, and
    // what would be taken.
    EXPECT_EQ(run.err, "zelvan: \"" + input + "\" has " + t.found +
                           "; accepted are standard bitmaps (FIT_BITMAP) of 8 bits per "
                           "pixel (greyscale or palette) or 24 (RGB).\n")
        << t.name;
    EXPECT_TRUE(WorkFiles().empty()) << t.name;
  }
}

TEST_F(CliTest, InputsTheLoaderCannotUse) {
  std::ofstream(Path("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n";
  std::ofstream(Path("notes.txt"), std::ios::binary) << "not a picture at all";
  std::ofstream(Path("fax.g3"), std::ios::binary) << "not a picture at all";
  ASSERT_EQ(mkdir(Path("folder.png").c_str(), 0755), 0);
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
      // Missing under a name that gives no format the library reads, or
      // no name at all: no library block, the same line.
      {"data.xyz", NotFoundLine("data.xyz")},
      {"photo", NotFoundLine("photo")},
      {"fax.tif.g3", NotFoundLine("fax.tif.g3")},
      {"", NotFoundLine("")},
      {Path("broken.png"), "...File \"" + Path("broken.png") + "\" not found.\n"},
      // There, but neither content nor name gives a format it reads.
      {Path("notes.txt"), NotReadableLine(Path("notes.txt"))},
      {Path("fax.g3"), NotReadableLine(Path("fax.g3"))},
      // There, but not a file.
      {Path("folder.png"), NotRegularLine(Path("folder.png"))},
      {"/dev/null", NotRegularLine("/dev/null")},
  };
  for (const InputCase& t : cases) {
    const ToolRun run = Run({t.path, "30"});
    EXPECT_EQ(run.exitStatus, 0) << t.path;
    if (t.out.rfind("...", 0) == 0) {
      // The library's own message block comes first.
      const std::string tail = t.out.substr(3);
      EXPECT_EQ(run.out.rfind("\n*** PNG Format\n", 0), 0u) << run.out;
      ASSERT_GE(run.out.size(), tail.size());
      EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(run.out, t.out) << t.path;
    }
    EXPECT_TRUE(WorkFiles().empty()) << t.path;
  }
}

TEST_F(CliTest, OutputToAClosedPipeIsDropped) {
  // Each of these prints, except the last; with nobody reading, the writes
  // fail and the tool carries on to status 0 instead of dying of SIGPIPE.
  BitmapPtr source = RandomBitmap(6, 5, 24, 8);
  const std::string picture = SaveInput(source.get(), FIF_PNG, "in.png");
  BitmapPtr rgba = Owned(FreeImage_Allocate(4, 3, 32));
  const std::string unsupported = SaveInput(rgba.get(), FIF_PNG, "rgba.png");
  const std::vector<std::vector<std::string>> cases = {
      {}, {"missing.png", "30"}, {Path("."), "30"}, {unsupported, "30"}, {picture, "30"}};
  for (const auto& args : cases) {
    const std::string shown = args.empty() ? "(no arguments)" : args[0];
    const ToolRun run = Run(args, StdoutToClosedPipe);
    EXPECT_EQ(run.signal, 0) << shown;
    EXPECT_EQ(run.exitStatus, 0) << shown;
  }
  EXPECT_TRUE(ReadWholeFile(Output()) == ExpectedTiff(source.get(), 30));
}

TEST_F(CliTest, ControlCharactersInNamesAreShownAsQuestionMarksOnATerminal) {
  struct NameCase {
    std::string name;      // the argument, relative to the working directory
    const char* contents;  // nullptr: missing; "/": a directory
    std::string onPipe;    // the tool's output on a pipe: every byte as given
    std::string onTerminal;
  };
  const std::string title = "\x1b]0;owned\x07.png";  // sets the window title
  const std::string clear = "\x1b[2J\x9b" "6n.txt";  // lone C1 CSI byte
  const std::string utf8 = "caf\xc3\xa9\xc2\x9bx\x7f.txt";  // é kept, U+009B and DEL not
  const std::string breaks = "a\rb\tc\nd";
  const std::string latin1 = "\xe9t\xe9\xff.txt";  // not UTF-8, not controls
  const NameCase cases[] = {
      {title, nullptr,
       "\n*** PNG Format\nFreeImage_Load: failed to open file " + title + " ***\n" +
           NotFoundLine(title),
       "\n*** PNG Format\nFreeImage_Load: failed to open file ?]0;owned?.png ***\n" +
           NotFoundLine("?]0;owned?.png")},
      {clear, "not a picture", NotReadableLine(clear), NotReadableLine("?[2J?6n.txt")},
      {utf8, "not a picture", NotReadableLine(utf8), NotReadableLine("caf\xc3\xa9?x?.txt")},
      {breaks, "/", NotRegularLine(breaks), NotRegularLine("a?b?c?d")},
      {latin1, "not a picture", NotReadableLine(latin1), NotReadableLine(latin1)},
  };
  for (const NameCase& t : cases) {
    const std::string path = work_ + "/" + t.name;
    if (t.contents != nullptr && std::string(t.contents) == "/") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else if (t.contents != nullptr) {
      std::ofstream(path, std::ios::binary) << t.contents;
    }
    const ToolRun onPipe = Run({t.name, "30"});
    EXPECT_EQ(onPipe.exitStatus, 0);
    EXPECT_EQ(onPipe.out, t.onPipe);
    const ToolRun onTerminal = RunToolOnTerminal({t.name, "30"}, work_, dir_);
    EXPECT_EQ(onTerminal.exitStatus, 0);
    EXPECT_EQ(onTerminal.signal, 0);
    EXPECT_EQ(onTerminal.out, t.onTerminal);
    EXPECT_FALSE(std::filesystem::exists(Output()));
  }
}

// The bytes of a PNG file that declares a `width` x `height` RGB picture
// and holds no pixel data: signature, IHDR, an empty IDAT and IEND.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto big = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return big(static_cast<std::uint32_t>(data.size())) + type + data + big(crc(type + data));
  };
  const std::string ihdr = big(width) + big(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "") +
         chunk("IEND", "");
}

// A BMP header of a `width` x `height` 24-bit picture, without pixels.
std::string BmpHeaderOnly(std::uint32_t width, std::uint32_t height) {
  std::string out = "BM";
  auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  };
  put(54, 4);  // file size (not checked)
  put(0, 4);
  put(54, 4);  // pixel data offset
  put(40, 4);
  put(width, 4);
  put(height, 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(0, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  return out;
}

TEST_F(CliTest, PicturesTooLargeForTheMemoryAreRefusedFromTheirHeader) {
  if (kBuiltWithAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
  struct HeaderCase {
    const char* name;
    std::string bytes;
    const char* size;       // as the line gives it
    const char* mebibytes;  // height x pitch, rounded up
  };
  const HeaderCase cases[] = {
      // 65535 x 65536 bytes: the library would allocate 4 GiB and then read
      // nothing for a minute.
      {"grey.pgm", "P5\n65535 65535\n255\n", "65535 x 65535", "4096"},
      {"grey16.pgm", "P5\n65535 65535\n65535\n", "65535 x 65535", "8192"},
      {"colour.ppm", "P6\n65535 65535\n255\n", "65535 x 65535", "12288"},
      {"photo.png", PngHeaderOnly(100000, 100000), "100000 x 100000", "28611"},
      {"photo.bmp", BmpHeaderOnly(40000, 40000), "40000 x 40000", "4578"},
  };
  // A picture that fits is turned under the same limits, and a header
  // that declares one that fits is not refused, even without pixel data.
  BitmapPtr fits = RandomBitmap(1500, 1000, 24, 5);
  const std::string fitting = SaveInput(fits.get(), FIF_PNG, "fits.png");
  const std::string expected = ExpectedTiff(fits.get(), 30);
  const std::string declared = Path("declared.pgm");
  std::ofstream(declared, std::ios::binary) << "P5\n4000 4000\n255\n";
  struct Limit {
    decltype(RLIMIT_AS) resource;
    rlim_t bytes;  // below every size above, and far above what fits
  };
  for (const Limit& l : {Limit{RLIMIT_AS, rlim_t{2} << 30}, Limit{RLIMIT_DATA, rlim_t{1} << 30}}) {
    const ChildSetup limit = LimitResource(l.resource, l.bytes);
    const ToolRun fitsInHeader = Run({declared, "0"}, limit);
    EXPECT_EQ(fitsInHeader.exitStatus, 0);
    EXPECT_FALSE(IsTooLargeLine(StripLibraryBlocks(fitsInHeader.out), declared))
        << fitsInHeader.out;
    std::filesystem::remove(Output());
    for (const HeaderCase& t : cases) {
      const std::string input = Path(t.name);
      std::ofstream(input, std::ios::binary) << t.bytes;
      const ToolRun run = Run({input, "30"}, limit);
      EXPECT_EQ(run.exitStatus, 0) << t.name;
      const std::string start = TooLargeStart(input, t.size, t.mebibytes);
      EXPECT_EQ(run.out.substr(0, start.size()), start) << t.name;
      EXPECT_TRUE(IsTooLargeLine(run.out, input)) << run.out;
      EXPECT_TRUE(WorkFiles().empty()) << t.name;
    }
    const ToolRun run = Run({fitting, "30"}, limit);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ReadWholeFile(Output()) == expected) << "resource " << l.resource;
    std::filesystem::remove(Output());
  }
}

TEST_F(CliTest, LongAngleTextsUnderTightAddressSpaceLimits) {
  if (kBuiltWithAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
  BitmapPtr source = RandomBitmap(9, 7, 24, 12);
  const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
  const std::string expected = ExpectedTiff(source.get(), 3);
  // 3 degrees as long as an argument may be, with an e exponent (read in
  // place) and with a d exponent (read from a copy as long as the text).
  const std::string zeros(130000, '0');
  const std::string texts[] = {"3" + zeros + "e-130000", "3" + zeros + "d-130000"};
  constexpr rlim_t kStep = 64 << 10;
  for (const std::string& text : texts) {
    // The smallest limit, to a step, under which the tool starts with an
    // argument this long: it then prints its usage line.
    rlim_t low = 1 << 20, high = rlim_t{1} << 30;
    ASSERT_EQ(Run({input, text, "extra"}, LimitResource(RLIMIT_AS, high)).exitStatus, 0);
    while (high - low > kStep) {
      const rlim_t middle = low + (high - low) / 2;
      const ToolRun probe = Run({input, text, "extra"}, LimitResource(RLIMIT_AS, middle));
      (probe.exitStatus == 0 && probe.out.rfind("Usage", 0) == 0 ? high : low) = middle;
    }
    // From there up, step by step, until the picture is turned: every run
    // ends normally with status 0 and says why it wrote nothing.
    bool outOfMemory = false, written = false;
    for (rlim_t limit = high; limit < high + (rlim_t{64} << 20) && !written; limit += kStep) {
      const ToolRun run = Run({input, text}, LimitResource(RLIMIT_AS, limit));
      const std::string at = text.substr(text.size() - 8) + " under " + std::to_string(limit);
      ASSERT_EQ(run.signal, 0) << at;
      ASSERT_EQ(run.exitStatus, 0) << at << ": " << run.err;
      const std::string own = StripLibraryBlocks(run.out);
      const std::string notWritten = "File \"filtered.tif\" not written.\n";
      written = std::filesystem::exists(Output());
      if (written) {
        EXPECT_EQ(own, "") << at;
        EXPECT_TRUE(ReadWholeFile(Output()) == expected) << at;
      } else {
        outOfMemory = outOfMemory || own == kOutOfMemory;
        EXPECT_TRUE(own == NotFoundLine(input) || IsTooLargeLine(own, input) ||
                    (own.size() >= notWritten.size() &&
                     own.compare(own.size() - notWritten.size(), notWritten.size(),
                                 notWritten) == 0))
            << at << " printed " << own;
      }
    }
    EXPECT_TRUE(written) << text.substr(text.size() - 8);
    // The copy of the d text fails first, before anything is loaded.
    if (text.find('d') != std::string::npos) {
      EXPECT_TRUE(outOfMemory);
    }
    std::filesystem::remove(Output());
  }
}

}  // namespace
