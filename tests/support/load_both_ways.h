// Loading one file through the front end twice, with the tool's own
// decoders and with the library alone, catching what each load prints on
// standard output and standard error, and comparing the two bitmaps field by
// field and byte by byte. The table test and the fuzzer share it.
#ifndef ZELVAN_TESTS_LOAD_BOTH_WAYS_H_
#define ZELVAN_TESTS_LOAD_BOTH_WAYS_H_

#include <FreeImage.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "front/image_io.h"

// One load: the bitmap (owned) and what was printed.
struct CapturedLoad {
  FIBITMAP* image = nullptr;
  std::string out;
  std::string err;
};

// Everything written to a memory file since it was made.
inline std::string ReadMemoryFile(int fd) {
  std::string text;
  char chunk[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// What `load` returns and prints, standard output and standard error
// caught in memory files meanwhile.
template <typename Load>
CapturedLoad Captured(Load load) {
  CapturedLoad captured;
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = memfd_create("out", MFD_CLOEXEC);
  const int err = memfd_create("err", MFD_CLOEXEC);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  captured.image = load();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  captured.out = ReadMemoryFile(out);
  captured.err = ReadMemoryFile(err);
  close(out);
  close(err);
  return captured;
}

// LoadAnyImage(path, 0) with or without the own decoders, caught.
inline CapturedLoad LoadCaptured(const char* path, bool ownDecoders,
                                 unsigned threads) {
  LoadOptions options;
  options.ownDecoders = ownDecoders;
  options.threads = threads;
  return Captured([&] { return LoadAnyImage(path, 0, options); });
}

// "" when `a` and `b` are the same bitmap: type, colour type, depth, size,
// pitch, resolution, palette, transparency, background colour and every
// byte of every row, padding included; else the first field that differs.
inline std::string BitmapDifference(FIBITMAP* a, FIBITMAP* b) {
  if ((a == nullptr) != (b == nullptr))
    return a == nullptr ? "only the second loaded" : "only the first loaded";
  if (a == nullptr) return "";
  if (FreeImage_GetImageType(a) != FreeImage_GetImageType(b)) return "type";
  if (FreeImage_GetBPP(a) != FreeImage_GetBPP(b)) return "bits per pixel";
  if (FreeImage_GetWidth(a) != FreeImage_GetWidth(b)) return "width";
  if (FreeImage_GetHeight(a) != FreeImage_GetHeight(b)) return "height";
  if (FreeImage_GetPitch(a) != FreeImage_GetPitch(b)) return "pitch";
  if (FreeImage_GetColorType(a) != FreeImage_GetColorType(b))
    return "colour type";
  if (FreeImage_GetDotsPerMeterX(a) != FreeImage_GetDotsPerMeterX(b) ||
      FreeImage_GetDotsPerMeterY(a) != FreeImage_GetDotsPerMeterY(b))
    return "dots per metre";
  if (FreeImage_GetColorsUsed(a) != FreeImage_GetColorsUsed(b))
    return "colours used";
  if (FreeImage_GetColorsUsed(a) != 0 &&
      std::memcmp(FreeImage_GetPalette(a), FreeImage_GetPalette(b),
                  FreeImage_GetColorsUsed(a) * sizeof(RGBQUAD)) != 0)
    return "palette";
  if (FreeImage_IsTransparent(a) != FreeImage_IsTransparent(b) ||
      FreeImage_GetTransparencyCount(a) != FreeImage_GetTransparencyCount(b) ||
      std::memcmp(FreeImage_GetTransparencyTable(a),
                  FreeImage_GetTransparencyTable(b),
                  FreeImage_GetTransparencyCount(a)) != 0)
    return "transparency";
  RGBQUAD backgroundA{};
  RGBQUAD backgroundB{};
  const BOOL hasA = FreeImage_GetBackgroundColor(a, &backgroundA);
  const BOOL hasB = FreeImage_GetBackgroundColor(b, &backgroundB);
  if (hasA != hasB ||
      (hasA && std::memcmp(&backgroundA, &backgroundB, sizeof backgroundA)))
    return "background colour";
  const std::size_t bytes = std::size_t{FreeImage_GetPitch(a)} *
                            FreeImage_GetHeight(a);
  if (FreeImage_HasPixels(a) != FreeImage_HasPixels(b)) return "has pixels";
  if (FreeImage_HasPixels(a) &&
      std::memcmp(FreeImage_GetBits(a), FreeImage_GetBits(b), bytes) != 0) {
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y) {
      if (std::memcmp(FreeImage_GetScanLine(a, y), FreeImage_GetScanLine(b, y),
                      FreeImage_GetPitch(a)) != 0)
        return "pixels of row " + std::to_string(y);
    }
  }
  return "";
}

#endif  // ZELVAN_TESTS_LOAD_BOTH_WAYS_H_
