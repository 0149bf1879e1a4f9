#include "decode/own_decode.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "decode/internal/decoders.h"
#include "decode/internal/row_progress.h"
#include "thread/own_stack_thread.h"

bool ReadExactly(const InputFile& file, std::uint64_t offset, void* buffer,
                 std::size_t length) {
  if (offset > file.size || length > file.size - offset) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t got = pread(file.fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ForEachRange(unsigned count, unsigned threads,
                  const std::function<bool(unsigned, unsigned)>& work) {
  const unsigned parts = std::max(1u, std::min(threads, count));
  if (parts == 1) return work(0, count);
  std::vector<char> fine(parts, 0);
  std::vector<std::unique_ptr<OwnStackThread>> helpers;
  const auto range = [&](unsigned part) {
    const unsigned first = static_cast<unsigned>(
        std::uint64_t{count} * part / parts);
    const unsigned end = static_cast<unsigned>(
        std::uint64_t{count} * (part + 1) / parts);
    // On a helper thread an exception would end the process: memory that
    // cannot be had fails the range, and the library loads the file.
    try {
      fine[part] = work(first, end) ? 1 : 0;
    } catch (const std::bad_alloc&) {
      fine[part] = 0;
    }
  };
  try {
    for (unsigned part = 1; part < parts; ++part) {
      auto helper = std::make_unique<OwnStackThread>(kDecodeStackBytes, [&range, part] { range(part); });
      if (!helper->Started()) break;
      helpers.push_back(std::move(helper));
    }
  } catch (const std::bad_alloc&) {
  }
  // Where no thread was to be had: the rest of the ranges on this one.
  for (unsigned part = static_cast<unsigned>(helpers.size()) + 1;
       part < parts; ++part)
    range(part);
  range(0);
  helpers.clear();  // joined, their stacks unmapped
  return std::all_of(fine.begin(), fine.end(), [](char f) { return f != 0; });
}

namespace {

// An own pixel block: one anonymous mapping, this record in its first
// bytes, the bitmap's rows from kRecordBytes on. The record names the
// mapping and the rows it was made for, so that UnloadPicture can tell such
// a bitmap from the library's, whose rows follow its header in one block
// (the bytes just before them are its header's, never this record).
struct BlockRecord {
  std::uint64_t mark;
  void* base;
  std::size_t length;
  const BYTE* bits;
};
constexpr std::uint64_t kBlockMark = 0x6f776e2070697873;  // "own pixs"
constexpr std::size_t kRecordBytes = 64;
static_assert(sizeof(BlockRecord) <= kRecordBytes, "the record fits");

// Blocks from one huge page up are placed on huge-page boundaries and asked
// to be backed by huge pages: a first touch of fresh memory costs a fault
// per page, and a 4000 x 3000 picture is some 9000 small pages but 18 huge
// ones. Smaller blocks stay on small pages.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

// The record of the own block whose rows start at `bits`, or nullptr for
// rows the library allocated.
const BlockRecord* OwnBlockOf(const BYTE* bits) {
  if (bits == nullptr) return nullptr;
  const auto* record =
      reinterpret_cast<const BlockRecord*>(bits - kRecordBytes);
  if (record->mark != kBlockMark || record->bits != bits ||
      record->base != static_cast<const void*>(record))
    return nullptr;
  return record;
}

// A fresh, zeroed mapping of `length` bytes starting on an `align`
// boundary (a multiple of the page size), or nullptr.
void* MapAligned(std::size_t length, std::size_t align, std::size_t page) {
  const std::size_t reserved = length + (align - page);
  void* raw = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(start, align);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + reserved;
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

FIBITMAP* AllocateLikeLibrary(int width, int height, int bpp) {
  // The library's own allocation, where the block cannot be had: its
  // loaders allocate through this call.
  const auto library = [&] {
    return FreeImage_Allocate(width, height, bpp, FI_RGBA_RED_MASK,
                              FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  };
  // The library takes a negative size as its magnitude (a top-down BMP's
  // height comes so).
  const auto columns = static_cast<std::uint64_t>(std::llabs(width));
  const auto rows = static_cast<std::uint64_t>(std::llabs(height));
  if (columns == 0 || rows == 0 || (bpp != 8 && bpp != 24)) return library();
  // The library's pitch: whole bytes, rounded up to whole 32-bit words.
  const std::uint64_t pitch = (columns * static_cast<unsigned>(bpp) + 31) / 32 * 4;
  if (pitch > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
    return library();
  const std::uint64_t bytes = kRecordBytes + pitch * rows;
  const long pageSize = sysconf(_SC_PAGESIZE);
  const std::size_t page = pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
  const bool huge = bytes >= kHugePageBytes;
  const std::size_t length = RoundUp(static_cast<std::size_t>(bytes), page);
  void* base = MapAligned(length, huge ? kHugePageBytes : page, page);
  if (base == nullptr) return library();
  // Only a hint: without it the block is the same, on small pages.
  if (huge) madvise(base, length, MADV_HUGEPAGE);
  BYTE* bits = static_cast<BYTE*>(base) + kRecordBytes;
  // Fresh anonymous memory reads as zeros: rows and padding the decoder
  // leaves alone are zero as in the library's zeroed bitmap. Wrapped, not
  // copied: header, grey palette and 2835 dots per metre as the library's
  // allocation sets them, the pitch the one above.
  FIBITMAP* image = FreeImage_ConvertFromRawBitsEx(
      FALSE, bits, FIT_BITMAP, width, height, static_cast<int>(pitch),
      static_cast<unsigned>(bpp), FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
      FI_RGBA_BLUE_MASK, FALSE);
  if (image == nullptr || FreeImage_GetBits(image) != bits ||
      FreeImage_GetPitch(image) != pitch) {
    FreeImage_Unload(image);
    munmap(base, length);
    return library();
  }
  auto* record = static_cast<BlockRecord*>(base);
  record->mark = kBlockMark;
  record->base = base;
  record->length = length;
  record->bits = bits;
  return image;
}

void UnloadPicture(FIBITMAP* image) {
  if (image == nullptr) return;
  const BlockRecord* record = OwnBlockOf(FreeImage_GetBits(image));
  FreeImage_Unload(image);
  if (record != nullptr) {
    void* const base = record->base;
    const std::size_t length = record->length;
    munmap(base, length);
  }
}

OwnDecode::OwnDecode(FIBITMAP* image, std::unique_ptr<RowProgress> progress,
                     std::unique_ptr<OwnStackThread> thread)
    : image_(image), progress_(std::move(progress)), thread_(std::move(thread)) {}

OwnDecode::~OwnDecode() { thread_.reset(); }

bool OwnDecode::WaitForRows(unsigned lowestRow) {
  const bool done = progress_ == nullptr || progress_->WaitFor(lowestRow);
  // The decode has ended: its thread goes now, not when the caller is
  // done, so that what the caller does next has the memory it held.
  if (lowestRow >= FreeImage_GetHeight(image_)) thread_.reset();
  return done;
}

bool OwnDecode::Finish() { return WaitForRows(~0u); }

namespace {

// A decode that has already ended.
std::unique_ptr<OwnDecode> Decoded(FIBITMAP* image) {
  if (image == nullptr) return nullptr;
  return std::make_unique<OwnDecode>(image, nullptr, nullptr);
}

}  // namespace

bool OwnDecoderFormat(FREE_IMAGE_FORMAT fif) {
  switch (fif) {
    case FIF_BMP:
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_PNG:
    case FIF_JPEG:
    case FIF_TIFF:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<OwnDecode> StartOwnDecode(FREE_IMAGE_FORMAT fif, int fd,
                                          unsigned threads) {
  if (!OwnDecoderFormat(fif)) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  InputFile file;
  file.fd = fd;
  file.size = static_cast<std::uint64_t>(status.st_size);
  threads = std::max(1u, threads);
  try {
    switch (fif) {
      case FIF_BMP:
        return Decoded(DecodeBmp(file, threads));
      // The library reads all six kinds of PNM with one reader, and names
      // a file by the first of them whose check takes it.
      case FIF_PBM:
      case FIF_PBMRAW:
      case FIF_PGM:
      case FIF_PGMRAW:
      case FIF_PPM:
      case FIF_PPMRAW:
        return Decoded(DecodePnm(file, threads));
      // On one thread (ZELVAN_THREADS=1 starts none), decoded whole.
      case FIF_PNG:
        return StartPng(file, threads > 1);
      case FIF_JPEG:
        return StartJpeg(file, threads > 1);
      case FIF_TIFF:
        return Decoded(DecodeTiff(file, threads));
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

FIBITMAP* DecodeOwn(FREE_IMAGE_FORMAT fif, int fd, unsigned threads) {
  std::unique_ptr<OwnDecode> decode = StartOwnDecode(fif, fd, threads);
  if (decode == nullptr) return nullptr;
  if (!decode->Finish()) {
    UnloadPicture(decode->image());
    return nullptr;
  }
  return decode->image();
}
