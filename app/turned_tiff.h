// The tool's job after loading: the source turned by an angle, streamed
// band by band into a TIFF file that is saved whole or not at all.
#ifndef ZELVAN_APP_TURNED_TIFF_H_
#define ZELVAN_APP_TURNED_TIFF_H_

#include <FreeImage.h>

#include <cstdint>

enum class TurnOutcome {
  kWritten,     // the file is in place, complete
  kNoPicture,   // the angle gives no canvas (an infinite angle)
  kNoMemory,    // memory for the bands or the encoder could not be had
  kNotWritten,  // the file could not be written; the earlier one is kept
};

struct TurnResult {
  TurnOutcome outcome = TurnOutcome::kNotWritten;
  unsigned canvasWidth = 0;
  unsigned canvasHeight = 0;
  bool bigTiff = false;  // written as BigTIFF: too large for classic TIFF
};

// How the work is spread: `threads` workers fill and compress bands (with 1,
// no thread is started); `showProgress` allows the progress line on
// standard error. `classicLimit` is the largest offset a classic TIFF may
// reach before the file is written as BigTIFF instead: 4 GiB - 1, lowered
// only by tests.
struct TurnSchedule {
  unsigned threads = 1;
  bool showProgress = false;
  std::uint64_t classicLimit = 0xFFFFFFFFull;
};

// Turns `source` (FIT_BITMAP, 8 or 24 bits per pixel) by `degrees` into the
// empty file open for reading and writing at `fd`, as TurnIntoTiff does but
// without the temporary file and the rename: kWritten means that `fd` holds
// the complete file, read back and checked. `name` is the file's name for
// the progress line.
TurnResult WriteTurnedTiff(FIBITMAP* source, double degrees, int fd,
                           const char* name, const TurnSchedule& schedule);

// Turns `source` (FIT_BITMAP, 8 or 24 bits per pixel) by `degrees` and saves
// the canvas at `path` as the TIFF the image library's writer gives with
// flags 0, byte for byte, or as a BigTIFF with the same tags and strips when
// a classic TIFF cannot hold it. The canvas is never whole in memory.
TurnResult TurnIntoTiff(FIBITMAP* source, double degrees, const char* path,
                        const TurnSchedule& schedule);

#endif  // ZELVAN_APP_TURNED_TIFF_H_
