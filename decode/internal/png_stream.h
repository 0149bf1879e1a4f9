// The image data of a plain PNG decoded without libpng: 8-bit grey, 8-bit
// palette or 24-bit RGB, not interlaced, no transform that changes a
// sample, its header and chunks before the image data already read by
// libpng. The IDAT chunks are read with pread. On several threads: one
// reads the chunks and checks their CRCs, handing the blocks it read to a
// second, which checks the zlib stream by zlib's rules without inflating
// it (decode/internal/deflate_check.h); a third inflates the rows with
// ISA-L (faster than zlib, but laxer about some malformed streams, hence
// the check), a fourth checks their Adler-32, undoes the row filters and
// puts the rows into the bitmap (RGB as BGR, bottom row first in memory),
// marking them ready as it goes. On one thread, zlib inflates and the rows
// are unfiltered as they come. Only a file that libpng reads without a
// single complaint is decoded: anything else (a bad CRC or Adler-32, a
// zlib error, too little or too much image data, bytes after the
// compressed stream, any chunk between the last IDAT and IEND) fails the
// decode, and the library loads the file instead.
#ifndef ZELVAN_DECODE_INTERNAL_PNG_STREAM_H_
#define ZELVAN_DECODE_INTERNAL_PNG_STREAM_H_

#include <FreeImage.h>

#include <cstdint>
#include <memory>

#include "decode/internal/decoders.h"
#include "decode/internal/row_progress.h"

struct PngStream {
  InputFile file;
  // Where the first IDAT chunk starts (its length field).
  std::uint64_t firstChunk = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 1;  // 1 (grey, palette) or 3 (RGB, stored as BGR)
};

// Whether the zlib stream's two header bytes are ones libpng accepts, and
// whether its window is large enough that zlib's "distance too far back"
// check cannot depend on how the input and output are cut into calls:
// the largest window, or a stream no longer than its window.
bool PlainZlibHeader(const unsigned char header[2], std::uint64_t streamBytes);

// What a decode needs, all its memory: made by the thread that starts it.
struct PngRowBuffers;
struct PngRowBuffersDeleter {
  void operator()(PngRowBuffers* buffers) const;
};
using PngRowBuffersPtr = std::unique_ptr<PngRowBuffers, PngRowBuffersDeleter>;
// nullptr if the memory cannot be had.
PngRowBuffersPtr MakePngRowBuffers(const PngStream& stream);

// Decodes the rows into `image` (allocated for the picture, its padding
// zeroed), telling `progress` as rows are done. `helpers`: on threads of
// its own besides the calling one where they can be had. True only if the
// whole picture was decoded and every check passed.
bool DecodePngStream(const PngStream& stream, PngRowBuffers* buffers,
                     FIBITMAP* image, RowProgress* progress, bool helpers);

#endif  // ZELVAN_DECODE_INTERNAL_PNG_STREAM_H_
