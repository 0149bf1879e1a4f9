// The tool's job after loading: the source turned by an angle, streamed
// band by band through the ordered pipeline into a TIFF file that is saved
// whole or not at all. The canvas is never whole in memory.
#ifndef ZELVAN_SAVE_TURNED_TIFF_H_
#define ZELVAN_SAVE_TURNED_TIFF_H_

#include <FreeImage.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tiff/strip_file.h"

enum class SaveOutcome {
  kWritten,     // the file is in place, complete
  kNoPicture,   // the angle gives no canvas (an infinite angle)
  kNoMemory,    // memory for the bands or the encoder could not be had
  kNotWritten,  // the file could not be written; the earlier one is kept
  kNoSource,    // the source's decode failed on the way; nothing written
};

struct SaveResult {
  SaveOutcome outcome = SaveOutcome::kNotWritten;
  unsigned canvasWidth = 0;
  unsigned canvasHeight = 0;
  bool bigTiff = false;  // written as BigTIFF: too large for classic TIFF
  // Why the file, written, failed its read-back check; empty otherwise.
  std::string incomplete;
};

// What the user chose: `threads` workers fill and compress bands (with 1,
// no thread is started); `showProgress` allows the progress line on
// standard error.
struct SaveOptions {
  unsigned threads = 1;
  bool showProgress = false;
  // For a source still being decoded, top row first: called with the
  // lowest bitmap row a band reads before it is filled, and with
  // kWholeSource before the file is finished; returns once the rows from
  // there up (or the whole decode) are done, false if the decode failed.
  // Empty for a source decoded whole.
  std::function<bool(unsigned lowestRow)> waitForRows;
};

// What waitForRows is asked for before the file is finished.
constexpr unsigned kWholeSource = ~0u;

// What only tests change: the largest offset a classic TIFF may reach
// before the file becomes a BigTIFF.
struct SaveSeams {
  std::uint64_t classicTiffLimit = kClassicTiffLimit;
};

// A file open for reading and writing, empty, and the name it is known by
// (in libtiff's messages and on the progress line).
struct OpenOutput {
  int fd;
  const char* name;
};

// Turns `source` (FIT_BITMAP, 8 or 24 bits per pixel) by `degrees` and saves
// the canvas at `path` as the TIFF the image library's writer gives with
// flags 0, byte for byte, or as a BigTIFF with the same tags and strips when
// a classic TIFF cannot hold it. The file is written beside `path` and
// renamed over it only when complete.
SaveResult SaveTurnedTiff(FIBITMAP* source, double degrees, const char* path,
                          const SaveOptions& options,
                          const SaveSeams& seams = SaveSeams());

// The same file written into `output`, without the temporary file and the
// rename: kWritten means that the descriptor holds the complete file, read
// back and checked.
SaveResult WriteTurnedTiff(FIBITMAP* source, double degrees,
                           const OpenOutput& output, const SaveOptions& options);

#endif  // ZELVAN_SAVE_TURNED_TIFF_H_
