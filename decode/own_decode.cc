#include "decode/own_decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

FIBITMAP* AllocateLikeLibrary(int width, int height, int bpp) {
  // The library's loaders allocate through the same call.
  return FreeImage_Allocate(width, height, bpp, FI_RGBA_RED_MASK,
                            FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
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
    FreeImage_Unload(decode->image());
    return nullptr;
  }
  return decode->image();
}
