// The fast fillers against the reference filler, byte for byte over the
// whole canvas, its row padding included: a table of sizes, depths, source
// contents and angles; thousands of seeded random small cases with random
// pitches; sources and canvases placed against inaccessible pages; every
// filler filling the canvas as bands of several heights, in shuffled order,
// top-down through a negative pitch, and from several threads at once.
// Expected bytes always come from FillBandReference over the
// whole canvas at run time, with the sine and cosine computed at run time
// too, by the test itself.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rotate/bilinear_rotation.h"
#include "rotate/internal/reference_fill.h"
#include "tests/support/turn_by_rule.h"

namespace {

// Canvas row padding is filled with this byte and must keep it.
constexpr BYTE kPaddingGuard = 0xC3;

// Angles of the table: the quarter turns and their neighbours, where the
// sine or cosine is a tiny number instead of 0; tiny, large and huge angles.
const double kTableAngles[] = {0,   30,    -30,   45,   90,        180,
                               270, 360,   1e-10, 0.001, 12345.678, 1e15};

enum Content { kRandomBytes, kExtremeBytes };

SourceView View(const BYTE* bits, std::size_t pitch, unsigned W, unsigned H,
                unsigned B) {
  return SourceView{bits, pitch, W, H, B};
}

// The whole canvas at `bits` as one band.
CanvasBand WholeCanvas(BYTE* bits, std::size_t pitch, unsigned nh) {
  return CanvasBand{bits, static_cast<std::ptrdiff_t>(pitch), 0, nh};
}

// Source bytes, padding included: random, or each byte 0 or 255 at random
// (the largest differences between neighbours).
std::vector<BYTE> MakeSource(std::size_t bytes, Content content,
                             std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<BYTE> source(bytes);
  for (BYTE& b : source) {
    const unsigned r = static_cast<unsigned>(random());
    b = static_cast<BYTE>(content == kRandomBytes ? r : (r & 1u) * 255u);
  }
  return source;
}

// A band filler the tests force, by name; "Fastest" is the one this CPU
// gets.
struct ForcedFiller {
  BandFiller filler;
  void operator()(const SourceView& source, const TurnGeometry& turn,
                  const CanvasBand& band) const {
    FillCanvasBand(filler, source, turn, band);
  }
};

BandFiller FillerNamed(const std::string& name) {
  if (name == "Reference") return BandFiller::kReference;
  if (name == "Portable") return BandFiller::kPortable;
  if (name == "Avx2") return BandFiller::kAvx2;
  return FastestBandFiller();
}

// Runs the reference and `filler` on the same source into two canvases
// whose pixel bytes start different and whose padding holds the guard; the
// two must end equal, padding guards intact.
testing::AssertionResult SameAsReference(const ForcedFiller& filler, const BYTE* src,
                                         std::size_t srcPitch, unsigned W,
                                         unsigned H, unsigned B,
                                         double degrees, std::size_t dstPad) {
  const TurnGeometry turn = TurnByRule(W, H, degrees);
  const SourceView source = View(src, srcPitch, W, H, B);
  const unsigned nw = turn.canvasWidth;
  const unsigned nh = turn.canvasHeight;
  const std::size_t rowBytes = static_cast<std::size_t>(nw) * B;
  const std::size_t dstPitch = rowBytes + dstPad;
  std::vector<BYTE> expected(dstPitch * nh, kPaddingGuard);
  std::vector<BYTE> actual(dstPitch * nh, kPaddingGuard);
  for (unsigned i = 0; i < nh; ++i) {
    std::memset(&expected[i * dstPitch], 0x11, rowBytes);
    std::memset(&actual[i * dstPitch], 0xEE, rowBytes);
  }
  FillBandReference(source, turn, WholeCanvas(expected.data(), dstPitch, nh));
  filler(source, turn, WholeCanvas(actual.data(), dstPitch, nh));
  for (std::size_t at = 0; at < actual.size(); ++at) {
    if (actual[at] != expected[at] ||
        (at % dstPitch >= rowBytes && actual[at] != kPaddingGuard)) {
      const std::size_t column = at % dstPitch;
      return testing::AssertionFailure()
             << W << "x" << H << " B=" << B << " at " << degrees
             << " degrees (canvas " << nw << "x" << nh << ", pitch "
             << dstPitch << "): scanline " << at / dstPitch
             << (column >= rowBytes ? " padding byte " : " column ")
             << (column >= rowBytes ? column - rowBytes : column / B)
             << " byte " << column % B << " is " << int{actual[at]}
             << ", reference " << int{expected[at]};
    }
  }
  return testing::AssertionSuccess();
}

class FastFillerTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    filler_.filler = FillerNamed(GetParam());
    if (!BandFillerRuns(filler_.filler)) {
      GTEST_SKIP() << "this build or this CPU has no AVX2 filler";
    }
  }
  ForcedFiller filler_ = {BandFiller::kPortable};
};

// Tiny, thin (1 x N, N x 1), odd, wider than one strip, ordinary, large.
const unsigned kTableSizes[][2] = {
    {1, 1},   {2, 2},    {3, 2},     {5, 5},     {1, 700},    {700, 1},
    {13, 7},  {101, 67}, {257, 131}, {640, 480}, {3000, 2000},
};

TEST_P(FastFillerTest, MatchesReferenceOnTableOfSizesDepthsAndAngles) {
  std::uint64_t seed = 1;
  for (const auto& size : kTableSizes) {
    const unsigned W = size[0];
    const unsigned H = size[1];
    for (unsigned B : {1u, 3u}) {
      // Rows padded as the library pads them, to a multiple of 4 bytes.
      const std::size_t srcPitch = (W * B + 3) / 4 * 4;
      for (Content content : {kRandomBytes, kExtremeBytes}) {
        const std::vector<BYTE> src = MakeSource(srcPitch * H, content, seed++);
        for (double degrees : kTableAngles) {
          ASSERT_TRUE(SameAsReference(filler_, src.data(), srcPitch, W, H, B,
                                      degrees, 3))
              << (content == kRandomBytes ? "random" : "extreme") << " bytes";
        }
      }
    }
  }
}

// An angle for a random case: anywhere, at or next to quarter and eighth
// turns, tiny, or huge.
double RandomAngle(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double sign = random() & 1 ? 1.0 : -1.0;
  const double turn = 45.0 * static_cast<double>(random() % 17);
  switch (random() % 6) {
    case 0:
      return sign * turn;
    case 1:
      return sign * (turn + std::ldexp(unit(random), -static_cast<int>(
                                                          random() % 40)));
    case 2:
      return sign * std::ldexp(unit(random), -static_cast<int>(random() % 40));
    case 3:
      return sign * std::ldexp(1.0 + unit(random), static_cast<int>(
                                                       random() % 50));
    default:
      return sign * 720.0 * unit(random);
  }
}

void ExpectRandomCasesMatch(const ForcedFiller& filler, int cases, unsigned maxSide,
                            std::uint64_t seed) {
  std::mt19937_64 random(seed);
  for (int n = 0; n < cases; ++n) {
    // Small sides are the likeliest to go wrong: favour them.
    const unsigned limit = 1 + static_cast<unsigned>(random() % maxSide);
    const unsigned W = 1 + static_cast<unsigned>(random() % limit);
    const unsigned H = 1 + static_cast<unsigned>(random() % limit);
    const unsigned B = random() & 1 ? 3 : 1;
    const std::size_t srcPitch = W * B + random() % 9;
    const std::size_t dstPad = random() % 9;
    const Content content = random() % 3 == 0 ? kExtremeBytes : kRandomBytes;
    const double degrees = RandomAngle(random);
    const std::vector<BYTE> src = MakeSource(srcPitch * H, content, random());
    ASSERT_TRUE(SameAsReference(filler, src.data(), srcPitch, W, H, B,
                                degrees, dstPad))
        << "random case " << n << ", source pitch " << srcPitch;
  }
}

TEST_P(FastFillerTest, MatchesReferenceOnRandomSmallCases) {
  ExpectRandomCasesMatch(filler_, 4000, 40, 20240601);
}

// Canvases wider than one strip of the fast fillers.
TEST_P(FastFillerTest, MatchesReferenceOnRandomMediumCases) {
  ExpectRandomCasesMatch(filler_, 40, 900, 77);
}

// A writable region of whole pages between two inaccessible pages.
struct GuardedRegion {
  explicit GuardedRegion(std::size_t bytes) {
    page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    inner = (bytes + page - 1) / page * page;
    void* map = mmap(nullptr, inner + 2 * page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = map == MAP_FAILED ? nullptr : static_cast<BYTE*>(map);
    if (base != nullptr) {
      mprotect(base, page, PROT_NONE);
      mprotect(base + page + inner, page, PROT_NONE);
    }
  }
  ~GuardedRegion() {
    if (base != nullptr) munmap(base, inner + 2 * page);
  }
  BYTE* Start() { return base + page; }                  // after a guard
  BYTE* EndingAt(std::size_t bytes) { return base + page + inner - bytes; }
  std::size_t page = 0;
  std::size_t inner = 0;
  BYTE* base = nullptr;
};

// Fills a canvas that ends at an inaccessible page from a source that
// starts right after one or ends right before one, rows without padding,
// so that any read outside the source's W * B bytes of its H scanlines and
// any write past the canvas faults; the bytes must still match the
// reference.
void ExpectInBounds(const ForcedFiller& filler, unsigned W, unsigned H, unsigned B,
                    double degrees, bool againstEnd) {
  const std::size_t srcBytes = static_cast<std::size_t>(W) * B * H;
  GuardedRegion source(srcBytes);
  ASSERT_NE(source.base, nullptr);
  BYTE* src = againstEnd ? source.EndingAt(srcBytes) : source.Start();
  const std::vector<BYTE> bytes = MakeSource(srcBytes, kRandomBytes, W * H);
  std::memcpy(src, bytes.data(), srcBytes);

  const TurnGeometry turn = TurnByRule(W, H, degrees);
  const SourceView view = View(src, static_cast<std::size_t>(W) * B, W, H, B);
  const unsigned nh = turn.canvasHeight;
  const std::size_t rowBytes = static_cast<std::size_t>(turn.canvasWidth) * B;
  const std::size_t dstBytes = rowBytes * nh;
  GuardedRegion canvas(dstBytes);
  ASSERT_NE(canvas.base, nullptr);
  BYTE* dst = againstEnd ? canvas.EndingAt(dstBytes) : canvas.Start();
  filler(view, turn, WholeCanvas(dst, rowBytes, nh));

  std::vector<BYTE> expected(dstBytes);
  FillBandReference(view, turn, WholeCanvas(expected.data(), rowBytes, nh));
  EXPECT_EQ(0, std::memcmp(dst, expected.data(), dstBytes))
      << W << "x" << H << " B=" << B << " at " << degrees << " degrees";
}

TEST_P(FastFillerTest, StaysInsideSourceAndCanvasNextToInaccessiblePages) {
  const unsigned sizes[][2] = {{1, 1}, {2, 3}, {7, 5},  {8, 2},
                               {9, 4}, {3, 9}, {33, 17}, {300, 41}};
  const double angles[] = {0, 1e-10, -1e-10, 30, -30, 45, 90, 180, 270, 359.9};
  for (const auto& size : sizes) {
    for (unsigned B : {1u, 3u}) {
      for (double degrees : angles) {
        for (bool againstEnd : {false, true}) {
          ExpectInBounds(filler_, size[0], size[1], B, degrees, againstEnd);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fillers, FastFillerTest,
                         testing::Values("Portable", "Avx2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// How a canvas is handed out as bands: `rows` scanlines per band (0: the
// whole canvas as one band; the last band may be shorter), in canvas order
// or shuffled, each band into a buffer of its own whose rows lie bottom-up
// (positive pitch, as the library's bitmaps) or top-down (negative pitch,
// as a file wants them).
struct BandLayout {
  const char* name;
  unsigned rows;
  bool shuffled;
  bool topDown;
};

const BandLayout kBandLayouts[] = {
    {"whole", 0, false, false},       {"whole top-down", 0, false, true},
    {"1 shuffled", 1, true, false},   {"1 top-down", 1, false, true},
    {"2 shuffled top-down", 2, true, true},
    {"7 shuffled", 7, true, false},   {"7 top-down", 7, false, true},
    {"64 shuffled top-down", 64, true, true},
    {"64", 64, false, false},
};

// Fills the canvas of `turn` band by band as `layout` says and gathers the
// bands into `canvas` (scanline i at i * rowBytes). Each band's buffer has
// a guard scanline on either side and padding after each row, all holding
// the guard byte, which must survive: a filler writes its band's pixels and
// nothing else.
testing::AssertionResult FillInBands(const ForcedFiller& filler,
                                     const SourceView& source,
                                     const TurnGeometry& turn,
                                     const BandLayout& layout,
                                     std::uint64_t seed,
                                     std::vector<BYTE>& canvas) {
  const unsigned nh = turn.canvasHeight;
  const std::size_t rowBytes =
      static_cast<std::size_t>(turn.canvasWidth) * source.bytesPerPixel;
  const unsigned rows = layout.rows == 0 ? nh : layout.rows;
  std::vector<unsigned> firsts;
  for (unsigned first = 0; first < nh; first += rows) firsts.push_back(first);
  if (layout.shuffled) {
    std::shuffle(firsts.begin(), firsts.end(), std::mt19937_64(seed));
  }
  canvas.assign(rowBytes * nh, 0);
  const std::size_t pitch = rowBytes + 3;
  for (unsigned first : firsts) {
    const unsigned count = std::min(rows, nh - first);
    std::vector<BYTE> buffer((count + 2) * pitch, kPaddingGuard);
    for (unsigned r = 1; r <= count; ++r) {
      std::memset(&buffer[r * pitch], 0xEE, rowBytes);
    }
    // Scanline first + k in memory row 1 + k, or 1 + (count - 1 - k).
    CanvasBand band;
    band.bits = &buffer[(layout.topDown ? count : 1) * pitch];
    band.pitch = layout.topDown ? -static_cast<std::ptrdiff_t>(pitch)
                                : static_cast<std::ptrdiff_t>(pitch);
    band.first = first;
    band.count = count;
    filler(source, turn, band);
    for (std::size_t at = 0; at < buffer.size(); ++at) {
      const std::size_t row = at / pitch;
      const bool pixel = row >= 1 && row <= count && at % pitch < rowBytes;
      if (!pixel && buffer[at] != kPaddingGuard) {
        return testing::AssertionFailure()
               << layout.name << ": band of scanlines " << first << " to "
               << first + count - 1 << " wrote byte " << at % pitch
               << " of buffer row " << row << " outside its pixels";
      }
    }
    for (unsigned k = 0; k < count; ++k) {
      const unsigned memoryRow = 1 + (layout.topDown ? count - 1 - k : k);
      std::memcpy(&canvas[(first + k) * rowBytes], &buffer[memoryRow * pitch],
                  rowBytes);
    }
  }
  return testing::AssertionSuccess();
}

// The first differing byte of two tight canvases, or success.
testing::AssertionResult SameCanvas(const std::vector<BYTE>& actual,
                                    const std::vector<BYTE>& expected,
                                    std::size_t rowBytes, unsigned B) {
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (mismatch.first == actual.end()) return testing::AssertionSuccess();
  const std::size_t at = mismatch.first - actual.begin();
  return testing::AssertionFailure()
         << "scanline " << at / rowBytes << " column " << at % rowBytes / B
         << " byte " << at % B << " is " << int{*mismatch.first}
         << ", the whole reference canvas has " << int{*mismatch.second};
}

// Every band filler, the reference and the one this CPU gets included.
class BandFillerTest : public FastFillerTest {};

TEST_P(BandFillerTest, BandsInAnyOrderAndDirectionMatchTheWholeCanvas) {
  // Tiny, odd, and a canvas wider than one strip of the fast fillers.
  const unsigned sizes[][2] = {{1, 1}, {2, 3}, {13, 7}, {301, 203}};
  const double angles[] = {0, 30, -45, 90, 1e-10, 12345.678};
  std::uint64_t seed = 5;
  for (const auto& size : sizes) {
    const unsigned W = size[0];
    const unsigned H = size[1];
    for (unsigned B : {1u, 3u}) {
      const std::size_t srcPitch = W * B + 1;
      const std::vector<BYTE> src =
          MakeSource(srcPitch * H, kRandomBytes, seed++);
      const SourceView source = View(src.data(), srcPitch, W, H, B);
      for (double degrees : angles) {
        const TurnGeometry turn = TurnByRule(W, H, degrees);
        const std::size_t rowBytes =
            static_cast<std::size_t>(turn.canvasWidth) * B;
        std::vector<BYTE> expected(rowBytes * turn.canvasHeight);
        FillBandReference(source, turn,
                          WholeCanvas(expected.data(), rowBytes,
                                      turn.canvasHeight));
        for (const BandLayout& layout : kBandLayouts) {
          std::vector<BYTE> actual;
          ASSERT_TRUE(FillInBands(filler_, source, turn, layout, seed++,
                                  actual))
              << W << "x" << H << " B=" << B << " at " << degrees;
          ASSERT_TRUE(SameCanvas(actual, expected, rowBytes, B))
              << W << "x" << H << " B=" << B << " at " << degrees
              << " degrees, bands: " << layout.name;
        }
      }
    }
  }
}

// Threads take bands of 3 scanlines from a shared counter and fill them
// straight into one canvas, as a parallel writer does.
TEST_P(BandFillerTest, BandsFromSeveralThreadsAtOnceMatchTheWholeCanvas) {
  const unsigned W = 640;
  const unsigned H = 480;
  for (unsigned B : {1u, 3u}) {
    const std::size_t srcPitch = (W * B + 3) / 4 * 4;
    const std::vector<BYTE> src = MakeSource(srcPitch * H, kRandomBytes, B);
    const SourceView source = View(src.data(), srcPitch, W, H, B);
    const TurnGeometry turn = TurnByRule(W, H, 30);
    const unsigned nh = turn.canvasHeight;
    const std::size_t rowBytes = static_cast<std::size_t>(turn.canvasWidth) * B;
    std::vector<BYTE> expected(rowBytes * nh);
    FillBandReference(source, turn, WholeCanvas(expected.data(), rowBytes, nh));

    std::vector<BYTE> actual(rowBytes * nh, 0xEE);
    constexpr unsigned kRows = 3;
    std::atomic<unsigned> next(0);
    const ForcedFiller filler = filler_;
    auto work = [&]() {
      for (unsigned first; (first = next.fetch_add(kRows)) < nh;) {
        const CanvasBand band = {&actual[first * rowBytes],
                                 static_cast<std::ptrdiff_t>(rowBytes), first,
                                 std::min(kRows, nh - first)};
        filler(source, turn, band);
      }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(SameCanvas(actual, expected, rowBytes, B)) << "B=" << B;
  }
}

INSTANTIATE_TEST_SUITE_P(Fillers, BandFillerTest,
                         testing::Values("Reference", "Portable", "Avx2",
                                         "Fastest"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
