// Fuzzes the rotation engine on small pictures of random size, depth,
// palette, scanline padding, resolution and angle. The source wraps a heap
// block that ends right after the last pixel, so AddressSanitizer sees any
// read past it. Checked for every input: the canvas has the size
// ComputeRotatedSize gives and the source's depth and resolution; 8-bit
// canvases carry the grey ramp the colour type asks for; the bytes equal
// those of the plain per-pixel filler, and so are those of the planned turn
// filled band by band, bottom band first, each band top-down through a
// negative pitch; the padding bytes of the source are
// never read; canvas pixels farther from the centre than any source corner
// are background, and every other byte lies within the source's range for
// that byte (less one: the blend of equal bytes can round to just below
// them, and the conversion truncates).
#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rotate/bilinear_rotation.h"
#include "tests/support/turn_by_rule.h"

namespace {

// The fuzzer's bytes, taken from the front; zeros once they run out.
struct Cursor {
  const std::uint8_t* data;
  std::size_t size;
};

unsigned TakeByte(Cursor& in) {
  if (in.size == 0) return 0;
  --in.size;
  return *in.data++;
}

double TakeAngle(Cursor& in) {
  static const double kChosen[] = {0.0, -0.0, 90.0, 180.0, 270.0, 360.0,
                                   -90.0, 45.0, 30.0, -30.0, 1e-300, 4.9e-324,
                                   1e15, -1e15, 5e20, 1e300, 0.5, 89.999999};
  const unsigned selector = TakeByte(in);
  if (selector < 128) return kChosen[selector % (sizeof kChosen / sizeof kChosen[0])];
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | TakeByte(in);
  double degrees;
  std::memcpy(&degrees, &bits, sizeof degrees);
  return degrees;
}

// Stops the fuzzer on a broken invariant, naming it.
#define CHECK(condition)                                             \
  do {                                                               \
    if (!(condition)) {                                              \
      std::fprintf(stderr, "line %d: %s fails\n", __LINE__, #condition); \
      std::abort();                                                  \
    }                                                                \
  } while (false)

// Fills an 8-bit palette: ascending or descending grey, or arbitrary.
void FillPalette(FIBITMAP* image, unsigned kind, Cursor& in) {
  RGBQUAD* palette = FreeImage_GetPalette(image);
  for (unsigned i = 0; i < 256; ++i) {
    const BYTE grey = static_cast<BYTE>(kind == 1 ? 255 - i : i);
    palette[i].rgbRed = kind == 2 ? static_cast<BYTE>(TakeByte(in)) : grey;
    palette[i].rgbGreen = grey;
    palette[i].rgbBlue = grey;
    palette[i].rgbReserved = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Cursor in = {data, size};
  const unsigned W = 1 + TakeByte(in) % 40;
  const unsigned H = 1 + TakeByte(in) % 40;
  const unsigned bpp = TakeByte(in) % 2 == 0 ? 8 : 24;
  const unsigned B = bpp / 8;
  const std::size_t pitch = W * B + TakeByte(in) % 6;
  const unsigned paletteKind = TakeByte(in) % 3;
  const unsigned bandScanlines = 1 + TakeByte(in) % 16;
  const double degrees = TakeAngle(in);

  // The block ends right after the last pixel of the last scanline.
  std::vector<BYTE> pixels((H - 1) * pitch + W * B);
  for (BYTE& b : pixels) b = static_cast<BYTE>(TakeByte(in));
  FIBITMAP* source = FreeImage_ConvertFromRawBitsEx(
      FALSE, pixels.data(), FIT_BITMAP, static_cast<int>(W), static_cast<int>(H),
      static_cast<int>(pitch), bpp, 0, 0, 0, FALSE);
  CHECK(source != nullptr && FreeImage_GetPitch(source) == pitch);
  if (bpp == 8) FillPalette(source, paletteKind, in);
  FreeImage_SetDotsPerMeterX(source, TakeByte(in) * 100u);
  FreeImage_SetDotsPerMeterY(source, TakeByte(in) * 7u);

  unsigned nw = 0, nh = 0;
  ComputeRotatedSize(source, degrees, nw, nh);
  FIBITMAP* canvas = RotateBilinear(source, degrees);
  const double theta = degrees * kAngleFactor;
  if (!std::isfinite(theta) || std::fabs(theta) >= 9.2e18) {
    // No meaningful picture: none, or a canvas of the computed size.
    if (canvas != nullptr) FreeImage_Unload(canvas);
    FreeImage_Unload(source);
    return 0;
  }
  CHECK(canvas != nullptr);
  CHECK(FreeImage_GetWidth(canvas) == nw && FreeImage_GetHeight(canvas) == nh);
  CHECK(FreeImage_GetBPP(canvas) == bpp);
  CHECK(FreeImage_GetDotsPerMeterX(canvas) == FreeImage_GetDotsPerMeterX(source));
  CHECK(FreeImage_GetDotsPerMeterY(canvas) == FreeImage_GetDotsPerMeterY(source));
  if (bpp == 8) {
    const bool minIsWhite = FreeImage_GetColorType(source) == FIC_MINISWHITE;
    const RGBQUAD* palette = FreeImage_GetPalette(canvas);
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned level = minIsWhite ? 255 - i : i;
      CHECK(palette[i].rgbRed == level && palette[i].rgbGreen == level &&
            palette[i].rgbBlue == level);
    }
  }

  // The plain filler on a tight buffer gives the same bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(nw) * B;
  std::vector<BYTE> reference(rowBytes * nh);
  const SourceView view = {pixels.data(), pitch, W, H, B};
  const TurnGeometry turn = TurnByRule(W, H, degrees);
  CHECK(turn.canvasWidth == nw && turn.canvasHeight == nh);
  FillCanvasBand(BandFiller::kReference, view, turn,
                 CanvasBand{reference.data(), static_cast<std::ptrdiff_t>(rowBytes), 0, nh});
  const BYTE* bits = FreeImage_GetBits(canvas);
  const std::size_t canvasPitch = FreeImage_GetPitch(canvas);
  for (unsigned i = 0; i < nh; ++i)
    CHECK(std::memcmp(bits + i * canvasPitch, reference.data() + i * rowBytes, rowBytes) == 0);

  // The planned turn, band by band from the last, each into a buffer just
  // large enough, its rows top-down: the first row in memory is the band's
  // last scanline.
  TurnGeometry planned;
  CHECK(PlanTurn(source, degrees, planned));
  CHECK(planned.canvasWidth == nw && planned.canvasHeight == nh);
  for (unsigned end = nh; end > 0;) {
    const unsigned count = std::min(bandScanlines, end);
    const unsigned first = end - count;
    std::vector<BYTE> rows(rowBytes * count);
    FillCanvasBand(FastestBandFiller(), ViewSource(source), planned,
                   CanvasBand{rows.data() + (count - 1) * rowBytes,
                              -static_cast<std::ptrdiff_t>(rowBytes), first, count});
    for (unsigned k = 0; k < count; ++k)
      CHECK(std::memcmp(rows.data() + (count - 1 - k) * rowBytes,
                        reference.data() + (first + k) * rowBytes, rowBytes) == 0);
    end = first;
  }

  // The padding between scanlines is never read: changing it changes
  // nothing.
  for (unsigned r = 0; r + 1 < H; ++r)
    for (std::size_t k = W * B; k < pitch; ++k) pixels[r * pitch + k] ^= 0x5A;
  FIBITMAP* again = RotateBilinear(source, degrees);
  CHECK(again != nullptr);
  for (unsigned i = 0; i < nh; ++i)
    CHECK(std::memcmp(FreeImage_GetBits(again) + i * canvasPitch, bits + i * canvasPitch,
                      rowBytes) == 0);
  FreeImage_Unload(again);

  // Geometry: distance from the centre does not change under a turn.
  BYTE low[3] = {255, 255, 255};
  BYTE high[3] = {0, 0, 0};
  for (unsigned r = 0; r < H; ++r)
    for (unsigned c = 0; c < W; ++c)
      for (unsigned k = 0; k < B; ++k) {
        const BYTE v = pixels[r * pitch + c * B + k];
        low[k] = std::min(low[k], v);
        high[k] = std::max(high[k], v);
      }
  const double corner = 0.5 * std::sqrt(double(W) * W + double(H) * H);
  for (unsigned i = 0; i < nh; ++i) {
    for (unsigned j = 0; j < nw; ++j) {
      const double x = -(nw * 0.5) + j;
      const double y = -(nh * 0.5) + i;
      const BYTE* px = bits + i * canvasPitch + static_cast<std::size_t>(j) * B;
      const bool outside = std::sqrt(x * x + y * y) > corner + 1.5;
      for (unsigned k = 0; k < B; ++k) {
        if (outside) CHECK(px[k] == kBackgroundByte);
        else CHECK(px[k] == kBackgroundByte || (px[k] + 1 >= low[k] && px[k] <= high[k]));
      }
    }
  }
  FreeImage_Unload(canvas);
  FreeImage_Unload(source);
  return 0;
}
