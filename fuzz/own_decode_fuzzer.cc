// Loads arbitrary bytes through the front end twice, with the tool's own
// decoders (decoded whole on one thread; streamed, as the tool loads, on
// three) and with the library alone, and
// aborts when the two loads print anything different or give bitmaps that
// differ in any field or byte ("differs from the library's" in the
// report). Only the formats the own decoders read are fed on; pictures whose header declares more than a few million pixels
// are skipped, as the library's PNM reader takes minutes over them. Two
// PNGs in three get their Adler-32 and chunk CRCs made right first, so
// that changes reach the image data and the own decoder's row filters.
#include <FreeImage.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "decode/own_decode.h"
#include "front/image_io.h"
#include "tests/support/load_both_ways.h"

namespace {

constexpr std::uint64_t kLargestPixels = 1u << 22;

// The picture's size as the header says, through the library; false when
// it is too large to load here or the header does not load.
bool SmallEnough(FREE_IMAGE_FORMAT fif, const std::uint8_t* data,
                 std::size_t size) {
  FIMEMORY* memory =
      FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  FIBITMAP* header = FreeImage_LoadFromMemory(fif, memory, FIF_LOAD_NOPIXELS);
  FreeImage_CloseMemory(memory);
  if (header == nullptr) return true;  // the loads fail fast either way
  const std::uint64_t pixels =
      std::uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
  FreeImage_Unload(header);
  return pixels <= kLargestPixels;
}

// What differs between two loads, or "".
std::string LoadDifference(const CapturedLoad& a, const CapturedLoad& b) {
  if (a.out != b.out) return "standard output";
  if (a.err != b.err) return "standard error";
  const std::string bitmap = BitmapDifference(a.image, b.image);
  return bitmap.empty() ? "" : "the bitmap: " + bitmap;
}

// The load that returns while rows are still being decoded, finished at
// once, as one load.
CapturedLoad StreamedLoad(const std::string& path, unsigned threads) {
  LoadOptions options;
  options.threads = threads;
  std::unique_ptr<PictureLoad> load;
  CapturedLoad started = Captured([&] {
    load = std::make_unique<PictureLoad>(path.c_str(), options);
    return load->image();
  });
  const CapturedLoad finished = Captured([&] { return load->Finish(); });
  started.image = finished.image;
  started.out += finished.out;
  started.err += finished.err;
  return started;
}

void Check(FREE_IMAGE_FORMAT fif, const std::string& path, unsigned threads) {
  const CapturedLoad library = LoadCaptured(path.c_str(), false, 1);
  // The whole decode on one thread, the streamed one on three.
  const CapturedLoad own = threads == 1 ? LoadCaptured(path.c_str(), true, 1)
                                        : StreamedLoad(path, threads);
  const std::string what = LoadDifference(own, library);
  UnloadPicture(own.image);
  if (!what.empty()) {
    // The library's TIFF reader reads a byte past its strip buffer on some
    // files (docs/security.md), so that two of its loads of one file can
    // differ: when no own decoder takes the file, both loads were the
    // library's; else only a load that the library repeats is a reference.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FIBITMAP* decoded = fd >= 0 ? DecodeOwn(fif, fd, threads) : nullptr;
    if (fd >= 0) close(fd);
    const bool taken = decoded != nullptr;
    UnloadPicture(decoded);
    const CapturedLoad again = LoadCaptured(path.c_str(), false, 1);
    const bool repeatable = LoadDifference(again, library).empty();
    UnloadPicture(again.image);
    if (!taken || !repeatable) {
      UnloadPicture(library.image);
      std::fprintf(stderr, "the library's own loads differ; not compared\n");
      return;
    }
  }
  UnloadPicture(library.image);
  if (!what.empty()) {
    std::fprintf(stderr,
                 "the own decoders' load differs from the library's in %s "
                 "(%u threads)\n",
                 what.c_str(), threads);
    std::abort();
  }
}

std::uint32_t Be(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | p[3];
}

void SetBe(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A PNG with its zlib stream's Adler-32 and every chunk's CRC made right,
// so that changed bytes reach the image data instead of failing the
// checks that guard it.
std::vector<std::uint8_t> RepairedPng(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> png(data, data + size);
  std::vector<std::size_t> idat;  // file offsets of the stream's bytes
  std::vector<std::size_t> crcs;  // chunk starts (length field)
  std::string stream;
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::uint32_t length = Be(&png[at]);
    if (length > size - at - 12) break;
    crcs.push_back(at);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      for (std::size_t i = 0; i < length; ++i) idat.push_back(at + 8 + i);
      stream.append(reinterpret_cast<const char*>(&png[at + 8]), length);
    }
    at += 12 + length;
  }
  z_stream z{};
  if (!stream.empty() && inflateInit(&z) == Z_OK) {
    std::vector<unsigned char> out(1 << 16);
    uLong adler = adler32(0, nullptr, 0);
    z.next_in = reinterpret_cast<Bytef*>(&stream[0]);
    z.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    while (result == Z_OK) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = inflate(&z, Z_NO_FLUSH);
      adler = adler32(adler, out.data(), static_cast<uInt>(out.size() - z.avail_out));
    }
    // A wrong check value: the four bytes before where zlib stopped.
    const std::size_t end = stream.size() - z.avail_in;
    if (result == Z_DATA_ERROR && z.msg != nullptr &&
        std::strcmp(z.msg, "incorrect data check") == 0 && end >= 4) {
      std::uint8_t stored[4];
      SetBe(stored, static_cast<std::uint32_t>(adler));
      for (int i = 0; i < 4; ++i) png[idat[end - 4 + i]] = stored[i];
    }
    inflateEnd(&z);
  }
  for (std::size_t at : crcs) {
    const std::uint32_t length = Be(&png[at]);
    SetBe(&png[at + 8 + length], static_cast<std::uint32_t>(crc32(0, &png[at + 4], length + 4)));
  }
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  DropTiffTagLookupNoise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  FIMEMORY* memory =
      FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 0);
  FreeImage_CloseMemory(memory);
  if (std::getenv("ZELVAN_FUZZ_SHOW_FORMAT") != nullptr)
    std::fprintf(stderr, "format: %s\n", FreeImage_GetFormatFromFIF(fif));
  if (!OwnDecoderFormat(fif) || !SmallEnough(fif, data, size)) return 0;

  // Two PNGs in three have their checks made right first.
  std::vector<std::uint8_t> repaired;
  if (fif == FIF_PNG && size % 3 != 0) {
    repaired = RepairedPng(data, size);
    data = repaired.data();
  }
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Check(fif, path, 1);
    Check(fif, path, 3);
  }
  close(fd);
  return 0;
}
