// Rotation engine on small in-memory bitmaps whose expected bytes follow
// from the rotation rule: canvas sizes, exact copies, the 5 x 5 quarter and
// half turns, clamping at the borders, palettes and resolution; and the
// pieces of the banded interface: the source view, the planned turn and the
// canvas palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "rotate/bilinear_rotation.h"
#include "rotate/internal/reference_fill.h"
#include "tests/support/test_bitmaps.h"
#include "tests/support/turn_by_rule.h"

namespace {

// Keeps the compiler from folding sin/cos of literal angles at compile time,
// which may differ in the last bit from the run-time library.
double Runtime(double degrees) {
  volatile double v = degrees;
  return v;
}

struct SizeCase {
  unsigned w, h;
  double degrees;
  unsigned nw, nh;
};

// The lowest source row a band reads, by the rule itself: the least
// truncated sy of any canvas pixel of the band inside the source.
long LowestRowReadByRule(const TurnGeometry& t, unsigned W, unsigned H,
                         unsigned first, unsigned count) {
  long lowest = LONG_MAX;
  for (unsigned i = first; i < first + count; ++i) {
    const double y = t.y0 + i;
    const double ys = y * t.s;
    const double yc = y * t.c;
    for (unsigned j = 0; j < t.canvasWidth; ++j) {
      const double x = t.x0 + j;
      const double sx = ((x * t.c) + ys) + t.hw;
      const double sy = (yc - (x * t.s)) + t.hh;
      if (sx > -1.0 && sx < W && sy > -1.0 && sy < H)
        lowest = std::min(lowest, static_cast<long>(static_cast<int>(sy)));
    }
  }
  return lowest;
}

// A band waits for the source rows from LowestSourceRowOfBand up: it must
// never be above a row the band reads, and not far below the lowest one.
TEST(LowestSourceRowOfBand, NeverAboveARowTheBandReads) {
  const unsigned sizes[][2] = {{1, 1}, {1, 50}, {50, 1}, {37, 23}, {400, 300}, {64, 640}};
  const double angles[] = {0, 1e-9, 0.3, -7, 30, 45.5, 89.999, 90, 135, -150, 180, 270};
  for (const auto& size : sizes) {
    FIBITMAP* source = FreeImage_Allocate(int(size[0]), int(size[1]), 8);
    ASSERT_NE(source, nullptr);
    for (double angle : angles) {
      TurnGeometry t;
      ASSERT_TRUE(PlanTurn(source, angle, t));
      for (unsigned band : {1u, 7u, 32u}) {
        for (unsigned first = 0; first < t.canvasHeight; first += band) {
          const unsigned count = std::min(band, t.canvasHeight - first);
          const long read = LowestRowReadByRule(t, size[0], size[1], first, count);
          const unsigned bound =
              LowestSourceRowOfBand(t, size[1], size[0], first, count);
          if (read == LONG_MAX) continue;
          ASSERT_LE(long{bound}, read) << size[0] << "x" << size[1] << " at "
                                       << angle << ", band " << first << "+" << count;
          EXPECT_GE(long{bound} + 8, read) << "needlessly low";
        }
      }
    }
    FreeImage_Unload(source);
  }
}

TEST(ComputeRotatedSize, MatchesTheWorkedExamples) {
  const SizeCase cases[] = {
      {640, 480, 0, 640, 480},   {640, 480, 30, 794, 736},
      {640, 480, -30, 794, 736}, {640, 480, 45, 792, 792},
      {640, 480, 90, 480, 640},  {3, 2, 45, 4, 4},
      {1, 1, 45, 1, 1},          {5, 5, 90, 5, 5},
      {4, 3, 90, 3, 4},
  };
  for (const SizeCase& t : cases) {
    BitmapPtr source = Owned(FreeImage_Allocate(t.w, t.h, 8));
    unsigned nw = 7, nh = 7;
    ComputeRotatedSize(source.get(), Runtime(t.degrees), nw, nh);
    EXPECT_EQ(nw, t.nw) << t.w << "x" << t.h << " at " << t.degrees;
    EXPECT_EQ(nh, t.nh) << t.w << "x" << t.h << " at " << t.degrees;
  }
}

TEST(ComputeRotatedSize, HugeFiniteAnglesStillGiveACanvas) {
  BitmapPtr source = Owned(FreeImage_Allocate(64, 32, 8));
  for (double degrees : {1e15, -1e15, 1e300, 5e20}) {
    unsigned nw = 0, nh = 0;
    ComputeRotatedSize(source.get(), Runtime(degrees), nw, nh);
    EXPECT_GE(nw, 1u) << degrees;
    EXPECT_GE(nh, 1u) << degrees;
    EXPECT_LE(nw, 97u) << degrees;  // never more than the diagonal
  }
}

TEST(RotateBilinear, NonFiniteAnglesGiveNoCanvas) {
  BitmapPtr source = RandomBitmap(8, 6, 24, 1);
  const double inf = std::numeric_limits<double>::infinity();
  for (double degrees : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    unsigned nw = 7, nh = 7;
    ComputeRotatedSize(source.get(), degrees, nw, nh);
    EXPECT_EQ(nw, 0u);
    EXPECT_EQ(nh, 0u);
    EXPECT_EQ(RotateBilinear(source.get(), degrees), nullptr);
  }
}

TEST(RotateBilinear, ZeroDegreesCopiesEveryByte) {
  // Odd widths give scanline padding in both depths.
  for (unsigned bpp : {8u, 24u}) {
    BitmapPtr source = RandomBitmap(7, 5, bpp, 42 + bpp);
    BitmapPtr result = Owned(RotateBilinear(source.get(), Runtime(0)));
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(FreeImage_GetWidth(result.get()), 7u);
    ASSERT_EQ(FreeImage_GetHeight(result.get()), 5u);
    ASSERT_EQ(FreeImage_GetBPP(result.get()), bpp);
    for (unsigned r = 0; r < 5; ++r)
      for (unsigned c = 0; c < 7; ++c)
        for (unsigned k = 0; k < bpp / 8; ++k)
          ASSERT_EQ(ByteAt(result.get(), c, r, k),
                    ByteAt(source.get(), c, r, k))
              << "bpp " << bpp << " at " << c << "," << r << "," << k;
  }
}

TEST(RotateBilinear, ThirtyDegreesLeavesWhiteCorners) {
  BitmapPtr source = RandomBitmap(640, 480, 24, 7);
  BitmapPtr result = Owned(RotateBilinear(source.get(), Runtime(30)));
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(FreeImage_GetWidth(result.get()), 794u);
  ASSERT_EQ(FreeImage_GetHeight(result.get()), 736u);
  for (unsigned c : {0u, 793u})
    for (unsigned r : {0u, 735u})
      for (unsigned k = 0; k < 3; ++k)
        EXPECT_EQ(ByteAt(result.get(), c, r, k), 255) << c << "," << r;
}

// 5 x 5 source whose bytes grow along both axes: 10 + 10 * column + 50 *
// scanline, all distinct.
BitmapPtr Ramp5x5() {
  BitmapPtr source = Owned(FreeImage_Allocate(5, 5, 8));
  for (unsigned r = 0; r < 5; ++r)
    for (unsigned c = 0; c < 5; ++c)
      ByteAt(source.get(), c, r) = static_cast<BYTE>(10 + 10 * c + 50 * r);
  return source;
}

void ExpectBackgroundScanline(FIBITMAP* image, unsigned scanline) {
  for (unsigned c = 0; c < FreeImage_GetWidth(image); ++c)
    EXPECT_EQ(ByteAt(image, c, scanline), kBackgroundByte) << "column " << c;
}

TEST(RotateBilinear, QuarterTurnOfFiveByFive) {
  BitmapPtr source = Ramp5x5();
  BitmapPtr result = Owned(RotateBilinear(source.get(), Runtime(90)));
  ASSERT_EQ(FreeImage_GetWidth(result.get()), 5u);
  ASSERT_EQ(FreeImage_GetHeight(result.get()), 5u);
  ExpectBackgroundScanline(result.get(), 0);
  // Canvas scanline i holds source column 5 - i, canvas column j source
  // scanline j; source column 0 does not appear. The blend partners of this
  // ramp are never smaller, so the tiny cosine costs nothing here.
  for (unsigned i = 1; i < 5; ++i)
    for (unsigned j = 0; j < 5; ++j)
      EXPECT_EQ(ByteAt(result.get(), j, i), ByteAt(source.get(), 5 - i, j))
          << "canvas " << j << "," << i;

  // With random bytes a smaller blend partner takes one off some bytes.
  BitmapPtr noisy = RandomBitmap(5, 5, 8, 1);
  BitmapPtr turned = Owned(RotateBilinear(noisy.get(), Runtime(90)));
  int oneLess = 0;
  for (unsigned i = 1; i < 5; ++i) {
    for (unsigned j = 0; j < 5; ++j) {
      const int expected = ByteAt(noisy.get(), 5 - i, j);
      const int actual = ByteAt(turned.get(), j, i);
      EXPECT_TRUE(actual == expected || actual == expected - 1)
          << "canvas " << j << "," << i << ": " << actual << " vs "
          << expected;
      oneLess += actual == expected - 1;
    }
  }
  EXPECT_GT(oneLess, 0);

  BitmapPtr wide = RandomBitmap(4, 3, 24, 3);
  BitmapPtr tall = Owned(RotateBilinear(wide.get(), Runtime(90)));
  ASSERT_EQ(FreeImage_GetWidth(tall.get()), 3u);
  ASSERT_EQ(FreeImage_GetHeight(tall.get()), 4u);
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_EQ(ByteAt(tall.get(), c, 0, k), kBackgroundByte);
}

TEST(RotateBilinear, HalfAndFullTurnsOfFiveByFive) {
  BitmapPtr source = Ramp5x5();
  BitmapPtr half = Owned(RotateBilinear(source.get(), Runtime(180)));
  ExpectBackgroundScanline(half.get(), 0);
  for (unsigned i = 1; i < 5; ++i) {
    EXPECT_EQ(ByteAt(half.get(), 0, i), kBackgroundByte) << "scanline " << i;
    for (unsigned j = 1; j < 5; ++j) {
      const int expected = ByteAt(source.get(), 5 - j, 5 - i);
      const int actual = ByteAt(half.get(), j, i);
      EXPECT_TRUE(actual == expected || actual == expected - 1)
          << "canvas " << j << "," << i;
    }
  }

  // 360 degrees is not an exact copy: the sine is tiny, not zero.
  BitmapPtr full = Owned(RotateBilinear(source.get(), Runtime(360)));
  ASSERT_EQ(FreeImage_GetWidth(full.get()), 5u);
  int oneLess = 0;
  for (unsigned r = 0; r < 5; ++r) {
    for (unsigned c = 0; c < 5; ++c) {
      const int expected = ByteAt(source.get(), c, r);
      const int actual = ByteAt(full.get(), c, r);
      EXPECT_TRUE(actual == expected || actual == expected - 1);
      oneLess += actual == expected - 1;
    }
  }
  EXPECT_GT(oneLess, 0);
}

TEST(RotateBilinear, PositionsBetweenMinusOneAndZeroUseTheFirstColumnOrScanline) {
  // A 1 x 1 source at +45 maps its one canvas pixel to (0.5, -0.21) and at
  // -45 to (-0.21, 0.5): inside, clamped, and blended only with itself.
  for (double degrees : {45.0, -45.0}) {
    for (unsigned bpp : {8u, 24u}) {
      BitmapPtr source = RandomBitmap(1, 1, bpp, 9);
      BitmapPtr result = Owned(RotateBilinear(source.get(), Runtime(degrees)));
      ASSERT_EQ(FreeImage_GetWidth(result.get()), 1u);
      ASSERT_EQ(FreeImage_GetHeight(result.get()), 1u);
      for (unsigned k = 0; k < bpp / 8; ++k)
        EXPECT_EQ(ByteAt(result.get(), 0, 0, k), ByteAt(source.get(), 0, 0, k))
            << degrees << " degrees, bpp " << bpp;
    }
  }
}

TEST(FillBandReference, ReadsOnlyThePictureAndWritesNoPadding) {
  // The source's pixels are 0 and everything around them (one scanline
  // below and above, and the scanline padding) is 254. A read of any guard
  // byte with a weight of 1/254 or more shows as a byte that is neither 0 nor
  // the background 255. The canvas padding holds 0xAB and must keep it.
  const BYTE kGuard = 254;
  const BYTE kPadding = 0xAB;
  for (unsigned B : {1u, 3u}) {
    for (unsigned W : {1u, 2u, 5u}) {
      for (unsigned H : {1u, 3u, 4u}) {
        const std::size_t srcPitch = W * B + 3;
        std::vector<BYTE> src((H + 2) * srcPitch, kGuard);
        for (unsigned r = 0; r < H; ++r)
          std::fill_n(src.begin() + (r + 1) * srcPitch, W * B, 0);
        for (double degrees : {0.001, 17.0, 30.0, 45.0, 90.0, 133.0, 180.0,
                               -60.0, 271.5, 359.999}) {
          const TurnGeometry turn = TurnByRule(W, H, degrees);
          const unsigned nw = turn.canvasWidth;
          const unsigned nh = turn.canvasHeight;
          const std::size_t dstPitch = nw * B + 5;
          std::vector<BYTE> dst(nh * dstPitch, kPadding);
          const SourceView source = {src.data() + srcPitch, srcPitch, W, H, B};
          FillBandReference(source, turn,
                            CanvasBand{dst.data(),
                                       static_cast<std::ptrdiff_t>(dstPitch),
                                       0, nh});
          for (unsigned r = 0; r < nh; ++r) {
            for (std::size_t i = 0; i < dstPitch; ++i) {
              const BYTE v = dst[r * dstPitch + i];
              if (i < nw * B)
                ASSERT_TRUE(v == 0 || v == 255)
                    << W << "x" << H << " B=" << B << " at " << degrees
                    << ": byte " << i << " of scanline " << r << " is "
                    << int(v);
              else
                ASSERT_EQ(v, kPadding) << "padding written";
            }
          }
        }
      }
    }
  }
}

TEST(RotateBilinear, PaletteIsAGreyRamp) {
  struct PaletteCase {
    const char* name;
    bool minIsWhite;
    bool colourPalette;
  };
  for (const PaletteCase& t : {PaletteCase{"ascending", false, false},
                               PaletteCase{"min-is-white", true, false},
                               PaletteCase{"colour", false, true}}) {
    BitmapPtr source = RandomBitmap(6, 4, 8, 5);
    RGBQUAD* palette = FreeImage_GetPalette(source.get());
    std::mt19937 rng(11);
    for (unsigned i = 0; i < 256; ++i) {
      const BYTE level = static_cast<BYTE>(t.minIsWhite ? 255 - i : i);
      palette[i].rgbRed = t.colourPalette ? rng() & 0xFF : level;
      palette[i].rgbGreen = t.colourPalette ? rng() & 0xFF : level;
      palette[i].rgbBlue = t.colourPalette ? rng() & 0xFF : level;
    }
    ASSERT_EQ(FreeImage_GetColorType(source.get()),
              t.minIsWhite ? FIC_MINISWHITE
                           : (t.colourPalette ? FIC_PALETTE : FIC_MINISBLACK))
        << t.name;
    BitmapPtr result = Owned(RotateBilinear(source.get(), Runtime(0)));
    const RGBQUAD* ramp = FreeImage_GetPalette(result.get());
    for (unsigned i = 0; i < 256; ++i) {
      const int expected = t.minIsWhite ? 255 - static_cast<int>(i) : i;
      ASSERT_EQ(ramp[i].rgbRed, expected) << t.name << " entry " << i;
      ASSERT_EQ(ramp[i].rgbGreen, expected) << t.name << " entry " << i;
      ASSERT_EQ(ramp[i].rgbBlue, expected) << t.name << " entry " << i;
    }
    // Indices are carried as numbers, whatever the palette meant.
    EXPECT_EQ(ByteAt(result.get(), 3, 2), ByteAt(source.get(), 3, 2));
  }
}

TEST(RotateBilinear, CopiesResolutionUnswapped) {
  for (unsigned bpp : {8u, 24u}) {
    BitmapPtr source = RandomBitmap(9, 4, bpp, 2);
    FreeImage_SetDotsPerMeterX(source.get(), 3000);
    FreeImage_SetDotsPerMeterY(source.get(), 1234);
    BitmapPtr result = Owned(RotateBilinear(source.get(), Runtime(90)));
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 3000u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 1234u);
  }
}

TEST(ViewSource, ReportsTheBitmapsPixelsAsTheLibraryHoldsThem) {
  for (unsigned bpp : {8u, 24u}) {
    BitmapPtr source = RandomBitmap(7, 3, bpp, 4);
    const SourceView view = ViewSource(source.get());
    EXPECT_EQ(view.bits, FreeImage_GetBits(source.get()));
    EXPECT_EQ(view.pitch, FreeImage_GetPitch(source.get()));
    EXPECT_EQ(view.width, 7u);
    EXPECT_EQ(view.height, 3u);
    EXPECT_EQ(view.bytesPerPixel, bpp / 8);
  }
}

// The planned turn holds the canvas size ComputeRotatedSize gives and the
// rule's constants, the sine and cosine computed here at run time; its
// bands are filled by the fastest filler this CPU runs.
TEST(PlanTurn, HoldsTheCanvasSizeAndTheRulesConstants) {
  const SizeCase cases[] = {
      {640, 480, 30, 794, 736}, {640, 480, -30, 794, 736},
      {640, 480, 90, 480, 640}, {3, 2, 45, 4, 4},
      {1, 1, 45, 1, 1},         {4, 3, 90, 3, 4},
  };
  for (const SizeCase& t : cases) {
    BitmapPtr source = Owned(FreeImage_Allocate(t.w, t.h, 24));
    const double degrees = Runtime(t.degrees);
    TurnGeometry turn;
    ASSERT_TRUE(PlanTurn(source.get(), degrees, turn)) << t.degrees;
    EXPECT_EQ(turn.canvasWidth, t.nw) << t.degrees;
    EXPECT_EQ(turn.canvasHeight, t.nh) << t.degrees;
    const double theta = degrees * kAngleFactor;
    EXPECT_EQ(turn.c, std::cos(theta)) << t.degrees;
    EXPECT_EQ(turn.s, std::sin(theta)) << t.degrees;
    EXPECT_EQ(turn.hw, t.w * 0.5);
    EXPECT_EQ(turn.hh, t.h * 0.5);
    EXPECT_EQ(turn.x0, -(t.nw * 0.5));
    EXPECT_EQ(turn.y0, -(t.nh * 0.5));
    // The filler each band of it gets is the fastest this CPU runs.
    EXPECT_EQ(FastestBandFiller(), BandFillerRuns(BandFiller::kAvx2)
                                       ? BandFiller::kAvx2
                                       : BandFiller::kPortable);
  }
}

TEST(PlanTurn, NoCanvasForNonFiniteAnglesOrSidesAboveIntMax) {
  BitmapPtr source = RandomBitmap(8, 6, 8, 1);
  const double inf = std::numeric_limits<double>::infinity();
  for (double degrees : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    TurnGeometry turn;
    EXPECT_FALSE(PlanTurn(source.get(), degrees, turn)) << degrees;
  }
  // A bitmap that wraps a buffer without copying it is enough: only its
  // size is read, never a pixel. Turned by 30 degrees, INT_MAX x INT_MAX
  // needs a canvas side of about 1.366 * INT_MAX; by 45 degrees INT_MAX x 1
  // about 0.707 * INT_MAX, which still fits.
  BYTE unread = 0;
  BitmapPtr huge = Owned(FreeImage_ConvertFromRawBitsEx(
      FALSE, &unread, FIT_BITMAP, INT_MAX, INT_MAX, INT_MAX, 8, 0, 0, 0));
  ASSERT_NE(huge, nullptr);
  TurnGeometry turn;
  EXPECT_FALSE(PlanTurn(huge.get(), Runtime(30), turn));
  EXPECT_GT(turn.canvasWidth, static_cast<unsigned>(INT_MAX));
  EXPECT_EQ(RotateBilinear(huge.get(), Runtime(30)), nullptr);
  BitmapPtr wide = Owned(FreeImage_ConvertFromRawBitsEx(
      FALSE, &unread, FIT_BITMAP, INT_MAX, 1, INT_MAX, 8, 0, 0, 0));
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(PlanTurn(wide.get(), Runtime(45), turn));
  EXPECT_LE(turn.canvasWidth, static_cast<unsigned>(INT_MAX));
}

// Only blue, green and red of every entry are written; what a caller keeps
// in rgbReserved stays.
TEST(FillCanvasPalette, WritesTheGreyRampTheColourTypeAsksFor) {
  const struct {
    FREE_IMAGE_COLOR_TYPE colorType;
    bool descending;
  } cases[] = {{FIC_MINISBLACK, false}, {FIC_MINISWHITE, true},
               {FIC_PALETTE, false}};
  for (const auto& t : cases) {
    BitmapPtr source = Owned(FreeImage_Allocate(4, 4, 8));
    RGBQUAD* sourcePalette = FreeImage_GetPalette(source.get());
    for (unsigned i = 0; i < 256; ++i) {
      const BYTE level = static_cast<BYTE>(t.descending ? 255 - i : i);
      sourcePalette[i].rgbRed = level;
      sourcePalette[i].rgbGreen =
          t.colorType == FIC_PALETTE ? static_cast<BYTE>(i * 7) : level;
      sourcePalette[i].rgbBlue = level;
    }
    ASSERT_EQ(FreeImage_GetColorType(source.get()), t.colorType);
    RGBQUAD palette[256];
    std::memset(palette, 0x5A, sizeof palette);
    FillCanvasPalette(source.get(), palette);
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned level = t.descending ? 255 - i : i;
      ASSERT_EQ(palette[i].rgbBlue, level) << t.colorType << " entry " << i;
      ASSERT_EQ(palette[i].rgbGreen, level) << t.colorType << " entry " << i;
      ASSERT_EQ(palette[i].rgbRed, level) << t.colorType << " entry " << i;
      ASSERT_EQ(palette[i].rgbReserved, 0x5A) << t.colorType << " entry " << i;
    }
  }
}

// A source bitmap of the given depth and colour type (8-bit: the palette
// decides it), random pixels, and its own resolution.
FIBITMAP* MakeBitmap(unsigned W, unsigned H, unsigned bpp,
                     FREE_IMAGE_COLOR_TYPE colorType, std::uint64_t seed) {
  FIBITMAP* image = FreeImage_Allocate(static_cast<int>(W),
                                       static_cast<int>(H),
                                       static_cast<int>(bpp));
  if (bpp == 8) {
    RGBQUAD* palette = FreeImage_GetPalette(image);
    for (unsigned i = 0; i < 256; ++i) {
      const BYTE level = static_cast<BYTE>(
          colorType == FIC_MINISWHITE ? 255 - i : i);
      palette[i].rgbRed = level;
      palette[i].rgbGreen =
          colorType == FIC_PALETTE ? static_cast<BYTE>(i * 7) : level;
      palette[i].rgbBlue = level;
    }
  }
  const std::size_t pitch = FreeImage_GetPitch(image);
  std::mt19937_64 random(seed);
  BYTE* bits = FreeImage_GetBits(image);
  for (std::size_t at = 0; at < pitch * H; ++at) {
    bits[at] = static_cast<BYTE>(random());
  }
  FreeImage_SetDotsPerMeterX(image, 3780);
  FreeImage_SetDotsPerMeterY(image, 1234);
  return image;
}

// RotateBilinear uses the filler this CPU gets; its canvas must hold the
// reference's bytes, the grey ramp and the source's resolution.
TEST(RotateBilinearTest, MatchesReferenceWithPaletteAndResolution) {
  const struct {
    unsigned bpp;
    FREE_IMAGE_COLOR_TYPE colorType;
  } kinds[] = {{8, FIC_MINISBLACK},
               {8, FIC_MINISWHITE},
               {8, FIC_PALETTE},
               {24, FIC_RGB}};
  const unsigned sizes[][2] = {{5, 5}, {3, 2}, {640, 480}};
  const double angles[] = {0, 30, -45, 90, 1e15};
  for (const auto& kind : kinds) {
    for (const auto& size : sizes) {
      FIBITMAP* source =
          MakeBitmap(size[0], size[1], kind.bpp, kind.colorType, size[0]);
      ASSERT_EQ(FreeImage_GetColorType(source), kind.colorType);
      const unsigned B = kind.bpp / 8;
      for (double degrees : angles) {
        FIBITMAP* canvas = RotateBilinear(source, degrees);
        ASSERT_NE(canvas, nullptr);
        const unsigned nw = FreeImage_GetWidth(canvas);
        const unsigned nh = FreeImage_GetHeight(canvas);
        const std::size_t pitch = FreeImage_GetPitch(canvas);
        const TurnGeometry turn = TurnByRule(size[0], size[1], degrees);
        ASSERT_EQ(turn.canvasWidth, nw);
        ASSERT_EQ(turn.canvasHeight, nh);
        std::vector<BYTE> expected(pitch * nh, 0);
        const SourceView view = {FreeImage_GetBits(source),
                                 FreeImage_GetPitch(source), size[0], size[1],
                                 B};
        FillBandReference(view, turn,
                          CanvasBand{expected.data(),
                                     static_cast<std::ptrdiff_t>(pitch), 0, nh});
        const BYTE* bits = FreeImage_GetBits(canvas);
        for (unsigned i = 0; i < nh; ++i) {
          ASSERT_EQ(0, std::memcmp(bits + i * pitch, &expected[i * pitch],
                                   static_cast<std::size_t>(nw) * B))
              << kind.bpp << "-bit " << size[0] << "x" << size[1] << " at "
              << degrees << " degrees, scanline " << i;
        }
        if (kind.bpp == 8) {
          const RGBQUAD* palette = FreeImage_GetPalette(canvas);
          for (unsigned e = 0; e < 256; ++e) {
            const unsigned level =
                kind.colorType == FIC_MINISWHITE ? 255 - e : e;
            ASSERT_EQ(palette[e].rgbBlue, level) << "palette entry " << e;
            ASSERT_EQ(palette[e].rgbGreen, level) << "palette entry " << e;
            ASSERT_EQ(palette[e].rgbRed, level) << "palette entry " << e;
          }
        }
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(canvas), 3780u);
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(canvas), 1234u);
        FreeImage_Unload(canvas);
      }
      FreeImage_Unload(source);
    }
  }
}

}  // namespace
