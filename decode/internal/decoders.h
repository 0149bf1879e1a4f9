// The per-format decoders behind DecodeOwn, and what they share. Each
// returns nullptr, having printed nothing, for a file it does not take.
#ifndef ZELVAN_DECODE_INTERNAL_DECODERS_H_
#define ZELVAN_DECODE_INTERNAL_DECODERS_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "decode/internal/row_progress.h"
#include "decode/own_decode.h"
#include "thread/own_stack_thread.h"

// The stack of a decoder's thread: libpng, libjpeg and libtiff keep their
// state on the heap, so 2 MiB is ample.
constexpr std::size_t kDecodeStackBytes = std::size_t{2} << 20;

// The input as a descriptor read with pread, and its size.
struct InputFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Reads exactly `length` bytes at `offset`; false if the file ends first or
// a read fails.
bool ReadExactly(const InputFile& file, std::uint64_t offset, void* buffer,
                 std::size_t length);

// Runs `work(first, end)` over [0, count) cut into up to `threads` ranges,
// one per thread, the calling thread taking the first; true if every range
// returned true.
bool ForEachRange(unsigned count, unsigned threads,
                  const std::function<bool(unsigned, unsigned)>& work);

// A bitmap allocated as the library's loaders allocate theirs (pixels
// zeroed, a grey palette, 2835 dots per metre, the same pitch), or
// nullptr. For 8 and 24 bits its rows lie in a pixel block of its own (a
// fresh mapping, on huge pages when large, never zeroed twice); freed with
// UnloadPicture like every other loaded picture.
FIBITMAP* AllocateLikeLibrary(int width, int height, int bpp);

FIBITMAP* DecodeBmp(const InputFile& file, unsigned threads);
FIBITMAP* DecodePnm(const InputFile& file, unsigned threads);
// PNG and JPEG: the header read and the bitmap made on the calling thread,
// the rows (for a PNG that is not interlaced) on a thread of their own when
// `ownThread`, else on the calling thread before they return.
std::unique_ptr<OwnDecode> StartPng(const InputFile& file, bool ownThread);
std::unique_ptr<OwnDecode> StartJpeg(const InputFile& file, bool ownThread);

// How StartPng would decode a file's rows: not at all (the library loads
// it), through libpng, or without it (png_stream.h; such a decode fails
// on whatever libpng would complain of, and then the library loads it).
enum class PngRows { kNotTaken, kLibpng, kOwn };
PngRows PngRowsPath(const InputFile& file);

// The `height` rows of `image`, whose header `state` has read, decoded by
// `readRows` (which says whether all were): on a thread of its own, which
// then owns `state`, when `ownThread` and a thread can be had; else on this
// one before it returns.
template <typename Decode>
std::unique_ptr<OwnDecode> DecodeRows(std::unique_ptr<Decode> state,
                                      FIBITMAP* image, unsigned height,
                                      bool ownThread,
                                      bool (*readRows)(Decode*, RowProgress*)) {
  auto progress = std::make_unique<RowProgress>(height);
  RowProgress* rows = progress.get();
  if (ownThread) {
    Decode* handed = state.get();
    std::unique_ptr<OwnStackThread> thread;
    try {
      thread = std::make_unique<OwnStackThread>(
          kDecodeStackBytes, [handed, rows, readRows] {
            const std::unique_ptr<Decode> owned(handed);
            rows->Ended(readRows(handed, rows));
          });
    } catch (const std::bad_alloc&) {
    }
    if (thread != nullptr && thread->Started()) {
      state.release();  // the thread's now
      return std::make_unique<OwnDecode>(image, std::move(progress),
                                         std::move(thread));
    }
    // No thread to be had: the rows on this one.
  }
  rows->Ended(readRows(state.get(), rows));
  return std::make_unique<OwnDecode>(image, std::move(progress), nullptr);
}
FIBITMAP* DecodeTiff(const InputFile& file, unsigned threads);

#endif  // ZELVAN_DECODE_INTERNAL_DECODERS_H_
