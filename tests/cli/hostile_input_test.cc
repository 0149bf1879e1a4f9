// Whatever the two arguments are and whatever the input file holds, the
// tool ends with status 0 and no signal, prints nothing but library message
// blocks and the loader's line or the lines for memory that ran out, and
// leaves no file but filtered.tif. Paths of every length and of awkward bytes, things that are
// not pictures under every extension, damaged files of every format,
// pictures at the edges of what is accepted, and angle texts of every
// shape.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_fixture.h"
#include "tools/format_samples.h"
#include "front/image_io.h"
#include "tests/support/isolation.h"

namespace {

// The kernel's limit on one argument (MAX_ARG_STRLEN), terminator included.
constexpr std::size_t kLongestArgument = 32 * 4096 - 1;

const char kUnsupported[] = "Unsupported color mode.\n";

// What the tool prints for a path it cannot open, in a format read by
// extension `format`: the library's message when the path is short enough
// for the library to quote, then the tool's line.
std::string CannotOpen(const std::string& path, const std::string& format) {
  const std::string library =
      "\n*** " + format + " Format\nFreeImage_Load: failed to open file " + path + " ***\n";
  return (path.size() <= kLongestQuotablePath ? library : "") + NotFoundLine(path);
}

// Whether the library reads the format its name gives `path`.
bool NameGivesReadableFormat(const std::string& path) {
  const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(path.c_str());
  return fif != FIF_UNKNOWN && FreeImage_FIFSupportsReading(fif);
}

std::string Shorten(const std::string& text) {
  std::string shown = text.substr(0, 60);
  for (char& ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
  return text.size() > 60 ? shown + "... (" + std::to_string(text.size()) + " bytes)" : shown;
}

// Inputs on which the library itself misbehaves, so that there is nothing
// for the tool to check (docs/security.md records them): its PSD reader
// takes sizes from uninitialised memory when the file is cut short (under
// AddressSanitizer that shows as a memset of negative size). The readers
// that loop at the end of a short file (PICT, OpenEXR, IFF, XBM, MNG, JNG)
// are stopped by the loader and are tested here like every other.
bool LibraryFailsOnDamagedFile(FREE_IMAGE_FORMAT fif) { return fif == FIF_PSD; }

bool WriteBytes(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

class HostileInputTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    picture_ = RandomBitmap(9, 7, 24, 21);
    FIMEMORY* memory = FreeImage_OpenMemory();
    ASSERT_TRUE(FreeImage_SaveToMemory(FIF_PNG, picture_.get(), memory, 0));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    png_.assign(data, data + size);
    FreeImage_CloseMemory(memory);
  }

  // Runs the tool and checks what holds for every run. Returns the tool's
  // own output, without the library's message blocks. A filtered.tif it
  // wrote is checked to be a TIFF and then removed, so that the next run
  // starts from the same directory.
  std::string RunChecked(const std::vector<std::string>& args,
                         const ChildSetup& setup = nullptr) {
    auto before = Snapshot(work_);
    const ToolRun run = Run(args, setup);
    const std::string shown = Shorten(args.empty() ? "" : args[0]) + " " +
                              Shorten(args.size() > 1 ? args[1] : "");
    EXPECT_EQ(run.signal, 0) << shown;
    EXPECT_EQ(run.exitStatus, 0) << shown;
    const std::string own = StripLibraryBlocks(run.out);
    const std::vector<std::string> allowed = {
        "", NotFoundLine(args[0]), NotRegularLine(args[0]), NotReadableLine(args[0]),
        kUnsupported, "File \"filtered.tif\" not written.\n", kOutOfMemory,
        EndlessLoopLine(args[0]),
        "Angle \"" + (args.size() > 1 ? args[1] : "") + "\" gives no picture.\n"};
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), own) != allowed.end() ||
                IsTooLargeLine(own, args[0]))
        << shown << " printed " << Shorten(run.out);

    auto after = Snapshot(work_);
    const auto result = after.find("filtered.tif");
    if (result != after.end() && before.count("filtered.tif") == 0) {
      EXPECT_EQ(own, "") << shown;
      EXPECT_EQ(FreeImage_GetFileType(Output().c_str(), 0), FIF_TIFF) << shown;
      written_ = ReadWholeFile(Output());
      after.erase(result);
      std::filesystem::remove(Output());
    } else {
      written_.clear();
    }
    EXPECT_TRUE(after == before) << shown << ": stray or changed files";
    return own;
  }

  // Checks that the last run wrote `source` turned by `degrees`.
  void ExpectWritten(FIBITMAP* source, double degrees, const std::string& what) {
    EXPECT_FALSE(written_.empty()) << what << ": no filtered.tif";
    EXPECT_TRUE(written_ == ExpectedTiff(source, degrees)) << what;
  }

  // Makes a path of exactly `length` bytes below `base` that ends in
  // ".png", creating the directories on the way and a PNG at the end when
  // `create` is set. Works past PATH_MAX by walking with directory handles.
  std::string MakePathOfLength(const std::string& base, std::size_t length, bool create) {
    std::string path = base;
    int dirFd = create ? open(base.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    std::size_t remaining = length - base.size() - 1;  // after the next '/'
    while (remaining > 255) {
      const std::string part(std::min<std::size_t>(200, remaining - 6), 'd');
      path += "/" + part;
      remaining -= part.size() + 1;
      if (create) {
        EXPECT_EQ(mkdirat(dirFd, part.c_str(), 0755), 0);
        const int next = openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(dirFd);
        dirFd = next;
      }
    }
    const std::string last = std::string(remaining - 4, 'f') + ".png";
    path += "/" + last;
    if (create) {
      const int fd = openat(dirFd, last.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      EXPECT_EQ(write(fd, png_.data(), png_.size()), static_cast<ssize_t>(png_.size()));
      close(fd);
      close(dirFd);
    }
    EXPECT_EQ(path.size(), length);
    return path;
  }

  BitmapPtr picture_{nullptr, UnloadBitmap};
  std::vector<BYTE> png_;  // picture_ as a PNG file
  std::string written_;    // what the last RunChecked found in filtered.tif
};

TEST_F(HostileInputTest, PathsOfEveryLength) {
  // Missing files: the library quotes a path it cannot open only up to its
  // message buffer's size; longer ones get the tool's line alone.
  for (std::size_t length : {7ul, 100ul, 255ul, 256ul, kLongestQuotablePath,
                             kLongestQuotablePath + 1, 1000ul, 4095ul, 4096ul,
                             4097ul, 10000ul, kLongestArgument - 1}) {
    const std::string path = MakePathOfLength(".", length, false);
    EXPECT_EQ(RunChecked({path, "30"}), NotFoundLine(path)) << length;
    const ToolRun run = Run({path, "30"});
    EXPECT_EQ(run.out, CannotOpen(path, "PNG")) << length;
  }
  // Existing files: read up to the kernel's PATH_MAX (4096 with the
  // terminator); past it the kernel refuses the name.
  const std::size_t shortest = Path("in0").size() + 1 + 5;
  int serial = 0;
  for (std::size_t length : {shortest, kLongestQuotablePath, kLongestQuotablePath + 1,
                             1000ul, 4095ul, 4096ul, 5000ul}) {
    const std::string base = Path("in" + std::to_string(serial++));
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    const std::string path = MakePathOfLength(base, length, true);
    const std::string own = RunChecked({path, "30"});
    if (length < 4096) {
      EXPECT_EQ(own, "") << length;
      ExpectWritten(picture_.get(), 30, "path of " + std::to_string(length) + " bytes");
    } else {
      EXPECT_EQ(own, NotFoundLine(path)) << length;
    }
  }
}

TEST_F(HostileInputTest, PathsWithAwkwardBytes) {
  const std::string names[] = {
      "%s%n%x%p%%.png", "two  spaces.png", " leading blank.png", "new\nline.png",
      "tab\there.png",  "cr\r.png",        "-dash.png",          "--.png",
      "-",              "--help",          "\xff\xfe\x80.png",   "caf\xc3.png",
      "\"quoted\".png", "back\\slash.png", "*?[].png",           "$HOME.png",
      "\x1b[31mred.png", "..png",
  };
  for (const std::string& name : names) {
    // The tool runs in work_, so the argument is the bare name.
    const std::string path = work_ + "/" + name;
    ASSERT_TRUE(WriteBytes(path, png_));
    EXPECT_EQ(RunChecked({name, "30"}), "") << Shorten(name);
    ExpectWritten(picture_.get(), 30, Shorten(name));
    ASSERT_EQ(unlink(path.c_str()), 0);

    // Missing: the library's block only for a name that gives a format it
    // reads, the tool's line for every name.
    const std::string expected =
        NameGivesReadableFormat(name) ? CannotOpen(name, "PNG") : NotFoundLine(name);
    EXPECT_EQ(Run({name, "30"}).out, expected) << Shorten(name);
    EXPECT_TRUE(WorkFiles().empty()) << Shorten(name);
  }
}

TEST_F(HostileInputTest, NonPicturesUnderEveryExtension) {
  const std::string extensions[] = {
      "png", "jpg", "jpeg", "bmp", "tif", "tiff", "gif", "webp", "psd", "tga",
      "ico", "pcx", "pnm", "pbm", "pgm", "ppm", "exr", "hdr", "j2k", "jp2",
      "jxr", "raw", "cr2", "nef", "dng", "dds", "sgi", "ras", "iff", "lbm",
      "koa", "cut", "xbm", "xpm", "pfm", "pct", "pcd", "mng", "jng", "wbmp",
      "g3", "xyz", ""};
  std::mt19937 rng(7);
  for (const std::string& ext : extensions) {
    const std::string suffix = ext.empty() ? "" : "." + ext;
    // Things that are not files to read: a directory, a FIFO (which would
    // block a reader), a device that never ends, a socket (which cannot be
    // opened at all) and a terminal. The tool hands none of them to the
    // library and says what they are, whatever their name.
    const std::string directory = Path("directory" + suffix);
    const std::string fifo = Path("fifo" + suffix);
    const std::string device = Path("zero" + suffix);
    const std::string terminal = Path("tty" + suffix);
    const std::string socketPath = Path("socket" + suffix);
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    ASSERT_EQ(symlink("/dev/ptmx", terminal.c_str()), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const std::string& path : {directory, fifo, device, terminal, socketPath}) {
      EXPECT_EQ(RunChecked({path, "30"}), NotRegularLine(path)) << Shorten(path);
    }
    close(listener);
    // An empty file and random bytes, short and long. Some readers make a
    // picture out of nothing (PCD, Koala), so any allowed outcome will do.
    for (std::size_t size : {0ul, 3ul, 1024ul}) {
      std::vector<BYTE> noise(size);
      for (BYTE& b : noise) b = static_cast<BYTE>(rng());
      const std::string path = Path("noise" + std::to_string(size) + suffix);
      ASSERT_TRUE(WriteBytes(path, noise));
      const std::string own = RunChecked({path, "30"});
      if (FreeImage_GetFileType(path.c_str(), 0) == FIF_UNKNOWN &&
          !NameGivesReadableFormat(path)) {
        EXPECT_EQ(own, NotReadableLine(path));
      }
    }
  }
}

TEST_F(HostileInputTest, DamagedFilesOfEveryFormat) {
  for (const FormatSample& sample : MakeFormatSamples()) {
    const std::vector<BYTE>& whole = sample.bytes;
    const std::string intact = Path(sample.name);
    ASSERT_TRUE(WriteBytes(intact, whole));
    BitmapPtr loaded = Owned(FreeImage_Load(sample.fif, intact.c_str(), 0));
    const std::string own = RunChecked({intact, "30"});
    if (loaded != nullptr) {
      EXPECT_EQ(own, IsAcceptedImage(loaded.get()) ? "" : kUnsupported) << sample.name;
    }
    if (LibraryFailsOnDamagedFile(sample.fif)) continue;
    // Cut short at several places, and with a run of bytes inverted.
    std::vector<std::vector<BYTE>> damaged;
    for (std::size_t size : {std::size_t{8}, whole.size() / 2, whole.size() - 1})
      damaged.emplace_back(whole.begin(), whole.begin() + std::min(size, whole.size()));
    damaged.push_back(whole);
    for (std::size_t i = whole.size() / 3; i < std::min(whole.size(), whole.size() / 3 + 8); ++i)
      damaged.back()[i] ^= 0xFF;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
      const std::string path = Path("damaged" + std::to_string(i) + "-" + sample.name);
      ASSERT_TRUE(WriteBytes(path, damaged[i]));
      RunChecked({path, "30"});
    }
  }
}

TEST_F(HostileInputTest, InputSwappedForAFifoWhileTheToolRuns) {
  // The input path is switched back and forth between the picture and a
  // FIFO without a writer, as fast as it goes, while the tool runs again
  // and again. Whichever it opens, it reads that and nothing else: a
  // picture is turned, a FIFO is refused at once. A tool that checked the
  // path and then opened it again would, sooner or later, open the FIFO
  // for reading and wait for ever (the runner's alarm then ends it).
  const std::string picture = Path("picture.png");
  const std::string input = Path("input.png");
  const std::string next = Path("next");
  ASSERT_TRUE(WriteBytes(picture, png_));
  ASSERT_EQ(link(picture.c_str(), input.c_str()), 0);
  const std::string expected = ExpectedTiff(picture_.get(), 30);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    for (bool fifo = true; !stop; fifo = !fifo) {
      const int made = fifo ? mkfifo(next.c_str(), 0644) : link(picture.c_str(), next.c_str());
      if (made == 0 && rename(next.c_str(), input.c_str()) == 0) ++swaps;
    }
  });
  int turned = 0, refused = 0;
  for (int i = 0; i < 200 && !HasFailure(); ++i) {
    const ToolRun run = Run({input, "30"});
    EXPECT_EQ(run.signal, 0) << "run " << i;
    EXPECT_EQ(run.exitStatus, 0) << "run " << i;
    if (run.out == NotRegularLine(input)) {
      ++refused;
      EXPECT_TRUE(WorkFiles().empty()) << "run " << i;
    } else {
      EXPECT_EQ(run.out, "") << "run " << i;
      EXPECT_TRUE(ReadWholeFile(Output()) == expected) << "run " << i;
      ++turned;
      std::filesystem::remove(Output());
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GE(swaps.load(), 200);
  RecordProperty("turned", turned);
  RecordProperty("refused", refused);
}

TEST_F(HostileInputTest, UnreadableFile) {
  const std::string path = Path("locked.png");
  ASSERT_TRUE(WriteBytes(path, png_));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string why = CheckModeBitsApply(path);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(RunChecked({path, "30"}, DropPermissionOverride), NotFoundLine(path));
  EXPECT_EQ(Run({path, "30"}, DropPermissionOverride).out, CannotOpen(path, "PNG"));
}

// An 8-bit BMP whose palette has only `colours` entries and whose pixels
// also use indices beyond it.
std::vector<BYTE> SmallPaletteBmp(unsigned width, unsigned height, unsigned colours) {
  const unsigned rowBytes = (width + 3) & ~3u;
  const unsigned offset = 14 + 40 + 4 * colours;
  std::vector<BYTE> out;
  auto put = [&out](unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  out.push_back('B');
  out.push_back('M');
  put(offset + rowBytes * height, 4);
  put(0, 4);
  put(offset, 4);
  put(40, 4);
  put(width, 4);
  put(height, 4);
  put(1, 2);
  put(8, 2);
  put(0, 4);
  put(rowBytes * height, 4);
  put(2835, 4);
  put(2835, 4);
  put(colours, 4);
  put(0, 4);
  for (unsigned i = 0; i < colours; ++i) put(0x00FFFFFFu * i / (colours - 1 ? colours - 1 : 1), 4);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < rowBytes; ++x) out.push_back(static_cast<BYTE>((x * 53 + y * 17) % 256));
  return out;
}

TEST_F(HostileInputTest, PicturesAtTheEdgesOfTheAcceptedTypes) {
  struct EdgeCase {
    unsigned width, height, bpp;
    FREE_IMAGE_FORMAT fif;
    const char* extension;
  };
  // Widths 1, 2, 3, 5 and 7 give every scanline padding of both depths.
  const EdgeCase shapes[] = {
      {1, 1, 8, FIF_PNG, "png"},    {1, 1, 24, FIF_BMP, "bmp"},
      {1, 9, 8, FIF_BMP, "bmp"},    {1, 9, 24, FIF_TIFF, "tif"},
      {9, 1, 8, FIF_TIFF, "tif"},   {9, 1, 24, FIF_PNG, "png"},
      {2, 3, 8, FIF_PGMRAW, "pgm"}, {3, 2, 24, FIF_TARGA, "tga"},
      {5, 7, 8, FIF_TARGA, "tga"},  {7, 5, 24, FIF_PPMRAW, "ppm"},
      {257, 1, 8, FIF_PNG, "png"},  {1, 257, 24, FIF_BMP, "bmp"},
  };
  std::vector<std::string> inputs;
  for (const EdgeCase& t : shapes) {
    BitmapPtr image = RandomBitmap(t.width, t.height, t.bpp, t.width * 31 + t.height);
    inputs.push_back(SaveInput(image.get(), t.fif,
                               std::to_string(t.width) + "x" + std::to_string(t.height) +
                                   "x" + std::to_string(t.bpp) + "." + t.extension));
  }
  // An 8-bit picture with a descending grey palette (min-is-white) and
  // palettes of fewer than 256 entries.
  BitmapPtr minIsWhite = RandomBitmap(6, 4, 8, 3);
  RGBQUAD* palette = FreeImage_GetPalette(minIsWhite.get());
  for (unsigned i = 0; i < 256; ++i)
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(255 - i);
  inputs.push_back(SaveInput(minIsWhite.get(), FIF_TIFF, "miniswhite.tif"));
  for (unsigned colours : {1u, 2u, 16u, 255u}) {
    inputs.push_back(Path("palette" + std::to_string(colours) + ".bmp"));
    ASSERT_TRUE(WriteBytes(inputs.back(), SmallPaletteBmp(5, 3, colours)));
  }

  for (const std::string& input : inputs) {
    BitmapPtr source = Owned(FreeImage_Load(FreeImage_GetFileType(input.c_str()), input.c_str()));
    ASSERT_NE(source, nullptr) << input;
    ASSERT_TRUE(IsAcceptedImage(source.get())) << input;
    for (const char* angle : {"0", "45", "90", "-30"}) {
      EXPECT_EQ(RunChecked({input, angle}), "") << input << " " << angle;
      ExpectWritten(source.get(), std::atof(angle), input + " at " + angle);
    }
  }
}

TEST_F(CliTest, AngleTextFollowsTheDecimalGrammar) {
  BitmapPtr source = RandomBitmap(21, 13, 24, 77);
  const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
  struct AngleCase {
    const char* text;
    double degrees;
  };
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
    std::filesystem::remove(Output());
  }
}

TEST_F(HostileInputTest, AngleTextsOfEveryShape) {
  const std::string input = Path("in.png");
  ASSERT_TRUE(WriteBytes(input, png_));
  const double none = std::numeric_limits<double>::quiet_NaN();  // no file
  struct AngleCase {
    std::string text;
    double degrees;
  };
  const std::size_t n = kLongestArgument;
  const AngleCase cases[] = {
      // Every shape the grammar allows.
      {"30", 30}, {"+30", 30}, {"-30", -30}, {"30.", 30}, {".5", 0.5},
      {"-.5", -0.5}, {"30.25", 30.25}, {"1e1", 10}, {"1E+1", 10}, {"1d1", 10},
      {"1D-1", 0.1}, {" \t\n\v\f\r45", 45}, {"007", 7}, {"0", 0}, {"-0", -0.0},
      {"1e308", 1e308}, {"4.9e-324", 4.9e-324}, {"1e400", none}, {"-1d400", none},
      // Texts that are not numbers, or stop early.
      {"", 0}, {" ", 0}, {"abc", 0}, {"-", 0}, {"+", 0}, {".", 0}, {"e5", 0},
      {"- 5", 0}, {"--5", 0}, {"+-5", 0}, {"0x1A", 0}, {"inf", 0}, {"-nan", 0},
      {"\xff\xfe", 0}, {"\xd9\xa3", 0}, {"1,5", 1}, {"30\xc2\xb0", 30},
      {"30e+", 30}, {"1e1e1", 10},
      // As long as the kernel lets one argument be.
      {std::string(n - 2, ' ') + "30", 30},
      {"1" + std::string(n - 1, '0'), none},
      {"-" + std::string(n - 1, '9'), none},
      {"0." + std::string(n - 3, '0') + "1", 0},
      {"30." + std::string(n - 3, '0'), 30},
      {"1e" + std::string(n - 2, '9'), none},
      {"1e-" + std::string(n - 3, '9'), 0},
      {"3" + std::string(100, '0') + "e-100", 3},
      {"5" + std::string(n - 1, 'x'), 5},
      {std::string(n, 'd'), 0},
  };
  for (const AngleCase& t : cases) {
    ASSERT_LE(t.text.size(), n);
    // An infinite angle gives no picture, and the tool says so.
    const std::string said =
        std::isnan(t.degrees) ? "Angle \"" + t.text + "\" gives no picture.\n" : "";
    EXPECT_TRUE(RunChecked({input, t.text}) == said) << Shorten(t.text);
    if (std::isnan(t.degrees)) {
      EXPECT_TRUE(written_.empty()) << Shorten(t.text) << ": wrote a file";
    } else {
      ExpectWritten(picture_.get(), t.degrees, "angle " + Shorten(t.text));
    }
  }
}

}  // namespace
