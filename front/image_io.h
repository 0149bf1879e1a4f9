// Front end: loading an input file through the image library, deciding
// whether the rotation engine takes it, and printing the library's own
// error and warning messages on standard output (libtiff's, which the
// library's TIFF reader raises, on standard error).
#ifndef ZELVAN_FRONT_IMAGE_IO_H_
#define ZELVAN_FRONT_IMAGE_IO_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "decode/own_decode.h"

// The longest path that the library can quote in its "failed to open file"
// message: it formats messages into a 512-byte buffer without bounds, and a
// longer path overflows it (in Debian's build the process aborts).
constexpr std::size_t kLongestQuotablePath =
    (512 - 1) - (sizeof("FreeImage_Load: failed to open file ") - 1);

// Opens `path` once, without blocking, and when it is a regular file
// identifies its format by content, else by name, checks that the library
// reads that format, that the picture its header declares fits in the
// memory this process may use, and loads it with `flags`, all through that
// one descriptor: the path is never opened again, so it cannot be swapped
// for a FIFO or a device in between. Returns the image, owned by the
// caller, who frees it with UnloadPicture (decode/own_decode.h: its rows
// may lie in a block of their own), or nullptr after printing one line on
// standard output, the path shown as ShownOnConsole shows it:
//   File "<path>" not found.
//       The path cannot be opened (it names nothing, is empty, may not be
//       read, is too long); when its name gives a format the library reads
//       and it is short enough for the library to quote, this follows the
//       library's block "FreeImage_Load: failed to open file <path>",
//       exactly as the library's own loading by name prints it. Also for a
//       file of an identified, readable format that fails to load, after
//       whatever the library reported.
//   File "<path>" is not a regular file.
//       A directory, FIFO, device or socket; nothing is read from it.
//   File "<path>" is not in a format the library can read.
//       Neither content nor name gives a format, or the library cannot read
//       the format they give.
//   File "<path>" is too large: <W> x <H> pixels need <N> MiB, more than
//   the <M> MiB this process may use.
//       The header declares a picture whose decoded bitmap cannot fit in
//       UsableMemoryBytes(); only read for formats that can read a header
//       alone (FIF_LOAD_NOPIXELS), and skipped when `flags` asks for the
//       header alone anyway.
//
// Reads that find the file at its end and deliver nothing leave zeros in
// the reader's buffer, never what was there before. When the library's
// reader takes bytes past the end to make its picture, a line on standard
// error says so: zelvan: "<path>" is cut short: its reader asked for <N>
// bytes past the end, which read as zeros.
FIBITMAP* LoadAnyImage(const char* path, int flags);

// LoadAnyImage in two steps, for a caller that loads elsewhere than it
// opens (in a confined worker). OpenInputFile opens and checks `path` as
// LoadAnyImage does and returns the descriptor of the regular file, or -1
// after printing the line for it.
int OpenInputFile(const char* path);

// What guards a load besides the header's size.
struct LoadGuards {
  // The memory the process may use (UsableMemoryBytes of memory_budget),
  // taken where /proc can still be read.
  std::uint64_t usableBytes = 0;
  // When set, a reader that goes on reading at the end of the file without
  // getting anything for a second (the library's endless loops) is stopped:
  // this line is printed on standard output,
  //   File "<path>" sends the library's reader into an endless loop at its end; the load was stopped.
  // and `stop` is called, which must not return (it ends the process).
  void (*stop)() = nullptr;
};

// The guards of LoadAnyImage: the memory usable now, no stop.
LoadGuards CurrentLoadGuards();

// How LoadAnyImage decodes what it loads.
struct LoadOptions {
  // With flags 0, BMP, raw PGM and PPM, PNG, JPEG and TIFF files are
  // decoded by the tool's own decoders (decode/own_decode.h) into the very
  // bitmap the library's load gives, where they take the file; off, the
  // library loads everything. They read the descriptor by pread only and
  // open nothing, so they run where the library's readers run.
  bool ownDecoders = true;
  // Threads the own decoders may use.
  unsigned threads = 1;
};

// Identifies, checks and loads the regular file open as `fd`, which it
// closes, as LoadAnyImage does after its open. `path` is only shown.
FIBITMAP* LoadOpenedImage(const char* path, int fd, int flags,
                          const LoadGuards& guards,
                          const LoadOptions& options = LoadOptions());

// LoadAnyImage with `options`; the one above uses the defaults.
FIBITMAP* LoadAnyImage(const char* path, int flags,
                       const LoadOptions& options);

// LoadAnyImage(path, 0, options) that returns as soon as the picture's
// bitmap exists: a PNG or JPEG that the own decoders take goes on being
// decoded, top row first, on a thread of its own, so that the turn can
// start on the rows that are there. Everything it prints, it prints in the
// order LoadAnyImage would; the file stays open until it is destroyed.
class PictureLoad {
 public:
  PictureLoad(const char* path, const LoadOptions& options);
  // The same for the regular file open as `fd` (from OpenInputFile; -1
  // loads nothing), which it takes over, under `guards`, as
  // LoadOpenedImage loads it. `path` is only shown.
  PictureLoad(const char* path, int fd, const LoadGuards& guards,
              const LoadOptions& options);
  PictureLoad(const PictureLoad&) = delete;
  PictureLoad& operator=(const PictureLoad&) = delete;
  ~PictureLoad();

  // The bitmap, owned by the caller (unloaded with UnloadPicture, only
  // after Finish), or
  // nullptr when nothing was loaded (and that was said).
  FIBITMAP* image() const { return image_; }
  // Returns once bitmap rows [lowestRow, height) are there (for
  // lowestRow >= height, once the decode has ended); false if the decode
  // failed. Always true for a picture decoded whole.
  bool WaitForRows(unsigned lowestRow);
  // Waits for the decode to end and returns the whole picture: image(),
  // or, when the own decode failed on the way, the library's load of the
  // file (with what the library prints, and the "not found" line if it
  // fails too), after image() has been unloaded.
  FIBITMAP* Finish();

 private:
  const char* path_;
  LoadGuards guards_;
  FILE* stream_ = nullptr;
  FREE_IMAGE_FORMAT fif_ = FIF_UNKNOWN;
  std::unique_ptr<OwnDecode> decode_;
  FIBITMAP* image_ = nullptr;
};

// True for what the rotation engine takes: a standard bitmap (FIT_BITMAP)
// of 8 or 24 bits per pixel.
bool IsAcceptedImage(FIBITMAP* image);

// For an image IsAcceptedImage refuses: one line on standard error naming
// `path`, the image's bits per pixel, pixel type and colour type as the
// library reports them, and what is accepted.
void ExplainUnsupportedImage(const char* path, FIBITMAP* image);

// Library I/O callbacks over a C stream: the handle passed with them is a
// FILE*. A failed read or write shows in ferror() of that stream.
FreeImageIO MakeStdioImageIo();

// Output-message callback for FreeImage_SetOutputMessage. Prints the
// message block: a blank line, "*** <format> Format", then the message
// followed by " ***", the message as ShownOnConsole shows it (verbatim
// unless standard output is a terminal). Allocates nothing, so it is safe
// inside any library call, out of memory included.
void DLL_CALLCONV ReportLibraryMessage(FREE_IMAGE_FORMAT fif,
                                       const char* message);

// Reading any TIFF, the image library asks libtiff about tags that this
// libtiff does not register, and libtiff answers each question with an
// "Internal error, unknown tag 0x..." line from TIFFFieldWithTag on
// standard error: dozens per file, all harmless. Installs handlers that
// drop exactly those lines and pass every other error and warning to the
// handler that was in place (libtiff's own, which prints it with a full
// stop added), with the message's own final full stop taken off, so that
// each line ends with exactly one. Call once, first.
void DropTiffTagLookupNoise();

#endif  // ZELVAN_FRONT_IMAGE_IO_H_
