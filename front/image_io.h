// Front end: loading an input file through the image library, deciding
// whether the rotation engine takes it, and printing the library's own
// error and warning messages on standard output.
#ifndef ZELVAN_FRONT_IMAGE_IO_H_
#define ZELVAN_FRONT_IMAGE_IO_H_

#include <FreeImage.h>

#include <cstddef>

// The longest path that the library can quote in its "failed to open file"
// message: it formats messages into a 512-byte buffer without bounds, and a
// longer path overflows it (in Debian's build the process aborts).
constexpr std::size_t kLongestQuotablePath =
    (512 - 1) - (sizeof("FreeImage_Load: failed to open file ") - 1);

// Identifies the file's format by content, else by name, and loads it with
// `flags`. Returns the image, owned by the caller, or nullptr. Prints
// `File "<path>" not found.` only when an identified, readable format fails
// to load; an unknown or unreadable format returns nullptr silently.
FIBITMAP* LoadAnyImage(const char* path, int flags);

// True for what the rotation engine takes: a standard bitmap (FIT_BITMAP)
// of 8 or 24 bits per pixel.
bool IsAcceptedImage(FIBITMAP* image);

// Library I/O callbacks over a C stream: the handle passed with them is a
// FILE*. A failed read or write shows in ferror() of that stream.
FreeImageIO MakeStdioImageIo();

// Output-message callback for FreeImage_SetOutputMessage. Prints the
// message block: a blank line, "*** <format> Format", then the message
// verbatim followed by " ***".
void DLL_CALLCONV ReportLibraryMessage(FREE_IMAGE_FORMAT fif,
                                       const char* message);

#endif  // ZELVAN_FRONT_IMAGE_IO_H_
