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
  kNoRoom,      // the file cannot fit, however well it compresses: not begun
  kNotWritten,  // the file could not be written; the earlier one is kept
  kNoSource,    // the source's decode failed on the way; nothing written
};

// Whether the file of a canvas can fit where it is to be written.
struct RoomCheck {
  bool fits = true;
  std::uint64_t neededBytes = 0;  // the fewest bytes the file can take
  std::uint64_t roomBytes = 0;    // the room it did not fit in
  bool sizeLimit = false;  // that room is the file size limit, not free space
};

struct SaveResult {
  SaveOutcome outcome = SaveOutcome::kNotWritten;
  unsigned canvasWidth = 0;
  unsigned canvasHeight = 0;
  bool bigTiff = false;  // written as BigTIFF: too large for classic TIFF
  // Why the file, written, failed its read-back check; empty otherwise.
  std::string incomplete;
  RoomCheck room;  // for kNoRoom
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

// Whether the file of `target` can fit: the fewest bytes it can take
// (SmallestFileBytes) against the space the file system of `fd` (the
// directory the file goes to, or the empty file itself) has free for this
// process and against the file size limit (RLIMIT_FSIZE). A check that
// cannot be made counts as fitting: a file that may fit is never refused.
RoomCheck CheckRoomForFile(const TiffTarget& target, int fd);

// Turns `source` (FIT_BITMAP, 8 or 24 bits per pixel) by `degrees` and saves
// the canvas at `path` as the TIFF the image library's writer gives with
// flags 0, byte for byte, or as a BigTIFF with the same tags and strips when
// a classic TIFF cannot hold it. The file is written beside `path` and
// renamed over it only when complete. A file that cannot fit in the
// directory of `path` (CheckRoomForFile) is refused before anything is
// made. Why a save failed is said on standard error, one line each reason.
SaveResult SaveTurnedTiff(FIBITMAP* source, double degrees, const char* path,
                          const SaveOptions& options,
                          const SaveSeams& seams = SaveSeams());

// The same file written into `output`, without the temporary file and the
// rename: kWritten means that the descriptor holds the complete file, read
// back and checked. An output whose descriptor is -1 (the file could not be
// made) gives kNotWritten once the turn is planned.
SaveResult WriteTurnedTiff(FIBITMAP* source, double degrees,
                           const OpenOutput& output, const SaveOptions& options);

// SaveTurnedTiff's temporary file and rename, for a caller that writes the
// file elsewhere (in a confined worker): made, from construction on, as a
// new file beside `path`, created exclusively with the permissions a plain
// create would give (0666 less the umask), and renamed over `path` by Keep
// only, after a checked fsync and close; removed otherwise, whatever was at
// `path` left untouched. While it exists, SIGXFSZ is ignored and SIGINT,
// SIGTERM and SIGHUP remove it before they end the process as they would
// have. One at a time.
class PendingFile {
 public:
  explicit PendingFile(const char* path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Open for reading and writing, empty; -1 when the file could not be made.
  int fd() const { return fd_; }
  // True when `path` now holds the file; false when it is removed. Why not
  // is said on standard error.
  bool Keep();
  // Flushes the file to disk ahead of Keep, which then only closes and
  // renames it (and says why the flush failed, if it did).
  void Sync();
  // Says on standard error why the file could not be made, if it could not.
  void SayWhyNotMade() const;

 private:
  struct Signals;
  const char* path_;
  int fd_ = -1;
  bool synced_ = false;
  int syncError_ = 0;  // errno of the flush, 0 when it succeeded
  std::string whyNotMade_;
  Signals* signals_ = nullptr;
};

#endif  // ZELVAN_SAVE_TURNED_TIFF_H_
