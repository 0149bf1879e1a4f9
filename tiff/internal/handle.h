// Opening and dropping libtiff handles on client I/O, with messages per
// handle: every error and warning goes to the file's messages in libtiff's
// own wording, and an error marks the handle's work failed.
#ifndef ZELVAN_TIFF_INTERNAL_HANDLE_H_
#define ZELVAN_TIFF_INTERNAL_HANDLE_H_

#include <tiffio.h>

#include <cstdint>

class FileMessages;

// The client I/O of one handle, as TIFFClientOpenExt takes it.
struct TiffClientIo {
  thandle_t handle;
  TIFFReadWriteProc read;
  TIFFReadWriteProc write;
  TIFFSeekProc seek;
  TIFFCloseProc close;
  TIFFSizeProc size;
};

// What one handle's messages go to and what they have told.
struct TiffReport {
  FileMessages* messages = nullptr;  // none: straight to standard error
  bool failed = false;               // an error was reported
  // The real reason of a failure has been said (a write's, with the
  // system's words): libtiff's errors after it only echo it, and are not
  // printed.
  bool reasonSaid = false;
};

// Opens a handle called `name` in libtiff's `mode` on `io`, whose messages
// go to `report`; nullptr (and report->failed set) when it cannot be
// opened.
TIFF* OpenTiffHandle(const char* name, const char* mode, const TiffClientIo& io,
                     TiffReport* report);

// Frees `tiff` without writing anything more: TIFFCleanup flushes what is
// pending, the directory too, so `discard` (the client I/O's switch that
// drops writes) is set around it.
void DropTiffHandle(TIFF* tiff, bool& discard);

// Moves `position` as lseek would in a file of `size` bytes.
toff_t SeekWithin(std::uint64_t& position, std::uint64_t size, toff_t offset,
                  int whence);

// Client I/O parts that do nothing.
tmsize_t ReadNothing(thandle_t, void*, tmsize_t);
int CloseNothing(thandle_t);

#endif  // ZELVAN_TIFF_INTERNAL_HANDLE_H_
