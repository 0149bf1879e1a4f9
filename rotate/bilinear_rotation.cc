#include "rotate/bilinear_rotation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// Rounds a canvas extent the way the size rule says: add 0.5, truncate, keep
// the low 32 bits. Returns false for a NaN or infinite extent, whose
// conversion to an integer would be undefined.
bool TruncateExtent(double extent, unsigned& out) {
  const double rounded = extent + 0.5;
  if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18) return false;
  out = static_cast<unsigned>(static_cast<std::uint64_t>(
      static_cast<std::int64_t>(rounded)));
  return true;
}

// Whether an nw x nh canvas can be made: not empty (a non-finite angle
// gives 0 x 0), and within the library's int-sized dimensions.
bool CanvasPossible(unsigned nw, unsigned nh) {
  return nw != 0 && nh != 0 && nw <= INT_MAX && nh <= INT_MAX;
}

// The sides of a canvas, nw x nh.
struct CanvasSides {
  unsigned nw;
  unsigned nh;
};

// The geometry of turning a W x H source by `degrees` onto the canvas.
// Asks the library nothing, so that RotateBilinear keeps its own order of
// library calls.
TurnGeometry GeometryOf(unsigned W, unsigned H, CanvasSides canvas,
                        double degrees) {
  const unsigned nw = canvas.nw;
  const unsigned nh = canvas.nh;
  const double theta = degrees * kAngleFactor;
  TurnGeometry turn;
  turn.canvasWidth = nw;
  turn.canvasHeight = nh;
  turn.c = std::cos(theta);
  turn.s = std::sin(theta);
  turn.hw = W * 0.5;
  turn.hh = H * 0.5;
  turn.x0 = -(nw * 0.5);
  turn.y0 = -(nh * 0.5);
  return turn;
}

}  // namespace

void ComputeRotatedSize(FIBITMAP* source, double degrees,
                        unsigned& outWidth, unsigned& outHeight) {
  const double W = FreeImage_GetWidth(source);
  const double H = FreeImage_GetHeight(source);
  const double theta = degrees * kAngleFactor;
  const double ac = std::fabs(std::cos(theta));
  const double as = std::fabs(std::sin(theta));
  unsigned nw = 0;
  unsigned nh = 0;
  if (!TruncateExtent((W * ac) + (H * as), nw) ||
      !TruncateExtent((W * as) + (H * ac), nh)) {
    nw = 0;
    nh = 0;
  }
  outWidth = nw;
  outHeight = nh;
}

SourceView ViewSource(FIBITMAP* source) {
  SourceView view;
  view.bits = FreeImage_GetBits(source);
  view.pitch = FreeImage_GetPitch(source);
  view.width = FreeImage_GetWidth(source);
  view.height = FreeImage_GetHeight(source);
  view.bytesPerPixel = FreeImage_GetBPP(source) >> 3;
  return view;
}

unsigned LowestSourceRowOfBand(const TurnGeometry& turn, unsigned height,
                               unsigned width, unsigned first,
                               unsigned count) {
  // A source point (sx, sy) lies on canvas scanline offset
  // y = (sx - hw) * s + (sy - hh) * c. The band is y in [y1, y2]; where it
  // crosses the source rectangle is a convex polygon, and its lowest sy is
  // at a corner of the rectangle inside the band or where a band edge
  // crosses a rectangle side.
  const double y1 = turn.y0 + first;
  const double y2 = turn.y0 + first + count;
  const double W = width;
  const double H = height;
  const double slack = 1e-6 * (W + H + 1);
  const auto offset = [&](double sx, double sy) {
    return (sx - turn.hw) * turn.s + (sy - turn.hh) * turn.c;
  };
  const auto inside = [&](double sx, double sy) {
    const double y = offset(sx, sy);
    return sx >= -1 - slack && sx <= W + slack && sy >= -1 - slack &&
           sy <= H + slack && y >= y1 - 1 - slack && y <= y2 + 1 + slack;
  };
  double lowest = std::numeric_limits<double>::infinity();
  const auto consider = [&](double sx, double sy) {
    if (inside(sx, sy)) lowest = std::min(lowest, sy);
  };
  for (double sx : {-1.0, W}) {
    for (double sy : {-1.0, H}) consider(sx, sy);
  }
  for (double y : {y1 - 1, y2 + 1}) {
    // On sides sx = const: sy = hh + (y - (sx - hw) * s) / c.
    if (turn.c != 0) {
      for (double sx : {-1.0, W})
        consider(sx, turn.hh + (y - (sx - turn.hw) * turn.s) / turn.c);
    }
    // On sides sy = const: sx = hw + (y - (sy - hh) * c) / s.
    if (turn.s != 0) {
      for (double sy : {-1.0, H})
        consider(turn.hw + (y - (sy - turn.hh) * turn.c) / turn.s, sy);
    }
  }
  // A band that misses the source reads no row; the top one will do.
  if (lowest == std::numeric_limits<double>::infinity())
    return height > 0 ? height - 1 : 0;
  // Three rows below what rounding could make of it.
  if (!(lowest > 3.0)) return 0;
  if (lowest >= H) return height > 0 ? height - 1 : 0;
  return static_cast<unsigned>(lowest) - 3;
}

bool PlanTurn(FIBITMAP* source, double degrees, TurnGeometry& turn) {
  unsigned nw = 0;
  unsigned nh = 0;
  ComputeRotatedSize(source, degrees, nw, nh);
  turn = GeometryOf(FreeImage_GetWidth(source), FreeImage_GetHeight(source),
                    CanvasSides{nw, nh}, degrees);
  return CanvasPossible(nw, nh);
}

void FillCanvasPalette(FIBITMAP* source, RGBQUAD* palette) {
  const bool minIsWhite = FreeImage_GetColorType(source) == FIC_MINISWHITE;
  for (unsigned i = 0; i < 256; ++i) {
    const BYTE level = static_cast<BYTE>(minIsWhite ? 255 - i : i);
    palette[i].rgbBlue = level;
    palette[i].rgbGreen = level;
    palette[i].rgbRed = level;
  }
}

FIBITMAP* RotateBilinear(FIBITMAP* source, double degrees) {
  const unsigned W = FreeImage_GetWidth(source);
  const unsigned H = FreeImage_GetHeight(source);
  const std::size_t srcPitch = FreeImage_GetPitch(source);
  const unsigned bpp = FreeImage_GetBPP(source);

  unsigned nw = 0;
  unsigned nh = 0;
  ComputeRotatedSize(source, degrees, nw, nh);
  if (!CanvasPossible(nw, nh)) return nullptr;

  FIBITMAP* canvas = FreeImage_Allocate(static_cast<int>(nw),
                                        static_cast<int>(nh),
                                        static_cast<int>(bpp), 0, 0, 0);
  if (canvas == nullptr) return nullptr;

  if (bpp == 8) FillCanvasPalette(source, FreeImage_GetPalette(canvas));

  // The whole canvas as one band, scanline i at bits + i * pitch.
  const std::ptrdiff_t dstPitch =
      static_cast<std::ptrdiff_t>(FreeImage_GetPitch(canvas));
  const SourceView view = {FreeImage_GetBits(source), srcPitch, W, H,
                           bpp >> 3};
  const CanvasBand band = {FreeImage_GetBits(canvas), dstPitch, 0, nh};
  FillCanvasBand(FastestBandFiller(), view,
                 GeometryOf(W, H, CanvasSides{nw, nh}, degrees), band);

  FreeImage_SetDotsPerMeterX(canvas, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(canvas, FreeImage_GetDotsPerMeterY(source));
  return canvas;
}
