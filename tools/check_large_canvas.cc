// Turns a large 24-bit picture with the rotation engine and checks the
// result where a 32-bit byte offset would go wrong: the canvas must exceed
// 4 GiB, and sampled pixels, many of them beyond the first 4 GiB of the
// canvas, must hold the bytes the rotation rule gives, computed here one
// pixel at a time; and bands of scanlines across the 4 GiB offset and at
// the end, filled on their own by FillCanvasBand into small top-down
// buffers, must hold the canvas's bytes. Prints the sizes, the time of the
// turn and the peak memory. Run by scripts/large_canvas.sh.
// Usage: check_large_canvas [width height degrees]  (default 30000 30000 45)
#include <FreeImage.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "rotate/bilinear_rotation.h"

namespace {

BYTE SourceByte(unsigned x, unsigned y, unsigned k) {
  return static_cast<BYTE>((x * 7u + y * 13u + k * 101u + (x ^ y)) & 0xFFu);
}

// Byte k of canvas pixel (j, i) by the rotation rule, straight from the
// source picture.
BYTE RuleByte(FIBITMAP* source, unsigned nw, unsigned nh, double c, double s,
              unsigned j, unsigned i, unsigned k) {
  const unsigned W = FreeImage_GetWidth(source);
  const unsigned H = FreeImage_GetHeight(source);
  const double x = -(nw * 0.5) + j;
  const double y = -(nh * 0.5) + i;
  const double sx = ((x * c) + (y * s)) + W * 0.5;
  const double sy = ((y * c) - (x * s)) + H * 0.5;
  const long ix = static_cast<long>(sx);
  const long iy = static_cast<long>(sy);
  if (ix < 0 || iy < 0 || ix >= static_cast<long>(W) || iy >= static_cast<long>(H))
    return kBackgroundByte;
  const long ix2 = ix == static_cast<long>(W) - 1 ? ix : ix + 1;
  const long iy2 = iy == static_cast<long>(H) - 1 ? iy : iy + 1;
  const double fx = sx - ix < 0 ? 0 : sx - ix;
  const double fy = sy - iy < 0 ? 0 : sy - iy;
  auto at = [&](long column, long row) -> double {
    return FreeImage_GetBits(source)[static_cast<std::size_t>(row) * FreeImage_GetPitch(source) +
                                     static_cast<std::size_t>(column) * 3 + k];
  };
  const double top = (at(ix2, iy2) * fx) + (at(ix, iy2) * (1 - fx));
  const double bottom = (at(ix2, iy) * fx) + (at(ix, iy) * (1 - fx));
  return static_cast<BYTE>(static_cast<int>((top * fy) + (bottom * (1 - fy))));
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned W = argc > 1 ? static_cast<unsigned>(std::atol(argv[1])) : 30000;
  const unsigned H = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 30000;
  const double degrees = argc > 3 ? std::atof(argv[3]) : 45.0;

  FIBITMAP* source = FreeImage_Allocate(static_cast<int>(W), static_cast<int>(H), 24);
  if (source == nullptr) {
    std::printf("could not allocate the %ux%u source\n", W, H);
    return 1;
  }
  for (unsigned y = 0; y < H; ++y) {
    BYTE* line = FreeImage_GetScanLine(source, static_cast<int>(y));
    for (unsigned x = 0; x < W; ++x)
      for (unsigned k = 0; k < 3; ++k) line[x * 3 + k] = SourceByte(x, y, k);
  }

  const auto start = std::chrono::steady_clock::now();
  FIBITMAP* canvas = RotateBilinear(source, degrees);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (canvas == nullptr) {
    std::printf("no canvas\n");
    return 1;
  }
  unsigned nw = 0, nh = 0;
  ComputeRotatedSize(source, degrees, nw, nh);
  const std::size_t pitch = FreeImage_GetPitch(canvas);
  const double canvasBytes = static_cast<double>(pitch) * nh;
  std::printf("source %ux%u (%.2f GB), canvas %ux%u (%.2f GB), turned in %.1f s\n", W, H,
              static_cast<double>(FreeImage_GetPitch(source)) * H / 1e9, nw, nh,
              canvasBytes / 1e9, seconds);
  int failures = 0;
  if (FreeImage_GetWidth(canvas) != nw || FreeImage_GetHeight(canvas) != nh) {
    std::printf("canvas size differs from ComputeRotatedSize\n");
    ++failures;
  }
  if (canvasBytes <= 4294967296.0) {
    std::printf("the canvas does not exceed 4 GiB: nothing is proved\n");
    ++failures;
  }

  // Corners, scanlines on both sides of the 4 GiB offset, the last ones,
  // and random pixels.
  const double theta = degrees * kAngleFactor;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const unsigned boundary = static_cast<unsigned>(4294967296.0 / pitch);
  std::vector<std::pair<unsigned, unsigned>> pixels = {
      {0, 0}, {nw - 1, 0}, {0, nh - 1}, {nw - 1, nh - 1}, {nw / 2, nh / 2}};
  for (unsigned i : {boundary - 1, boundary, boundary + 1, nh - 2, nh - 1})
    for (unsigned j = 0; j < nw; j += 97) pixels.push_back({j, std::min(i, nh - 1)});
  std::mt19937 rng(1);
  for (int n = 0; n < 100000; ++n) pixels.push_back({rng() % nw, rng() % nh});
  std::size_t beyond = 0;
  int mismatches = 0;
  for (const auto& [j, i] : pixels) {
    const BYTE* px = FreeImage_GetBits(canvas) + static_cast<std::size_t>(i) * pitch +
                     static_cast<std::size_t>(j) * 3;
    if (static_cast<std::size_t>(i) * pitch >= 4294967296ull) ++beyond;
    for (unsigned k = 0; k < 3; ++k) {
      if (px[k] != RuleByte(source, nw, nh, c, s, j, i, k) && mismatches++ < 10)
        std::printf("pixel (%u, %u) byte %u: %u, the rule gives %u\n", j, i, k, px[k],
                    RuleByte(source, nw, nh, c, s, j, i, k));
    }
  }
  // Bands of 5 scanlines centred on the 4 GiB boundary and ending at the
  // last scanline, each filled alone as a parallel writer fills them.
  int bandMismatches = 0;
  TurnGeometry turn;
  if (!PlanTurn(source, degrees, turn)) {
    std::printf("PlanTurn gives no canvas\n");
    ++failures;
  } else {
    const SourceView view = ViewSource(source);
    const std::size_t rowBytes = static_cast<std::size_t>(nw) * 3;
    const unsigned kCount = 5;
    for (unsigned first : {boundary >= 2 ? boundary - 2 : 0u, nh >= kCount ? nh - kCount : 0u}) {
      const unsigned count = std::min(kCount, nh - std::min(first, nh));
      if (count == 0) continue;
      std::vector<BYTE> rows(rowBytes * count);
      FillCanvasBand(FastestBandFiller(), view, turn,
                     CanvasBand{rows.data() + (count - 1) * rowBytes,
                                -static_cast<std::ptrdiff_t>(rowBytes), first, count});
      for (unsigned k = 0; k < count; ++k) {
        const BYTE* whole = FreeImage_GetBits(canvas) + static_cast<std::size_t>(first + k) * pitch;
        if (std::memcmp(rows.data() + (count - 1 - k) * rowBytes, whole, rowBytes) != 0 &&
            bandMismatches++ < 10)
          std::printf("scanline %u filled as a band differs from the whole canvas\n", first + k);
      }
    }
    std::printf("bands across the 4 GiB offset and at the end: %s\n",
                bandMismatches == 0 ? "all match" : "MISMATCH");
  }

  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("checked %zu pixels (%zu beyond the first 4 GiB): %s; peak memory %.2f GB\n",
              pixels.size(), beyond, mismatches == 0 ? "all match" : "MISMATCH",
              usage.ru_maxrss / 1e6);
  FreeImage_Unload(canvas);
  FreeImage_Unload(source);
  return failures == 0 && mismatches == 0 && bandMismatches == 0 ? 0 : 1;
}
