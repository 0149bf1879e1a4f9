// Front end: loading an input file through the image library, and printing
// the library's own error and warning messages on standard output.
#ifndef ZELVAN_FRONT_IMAGE_IO_H_
#define ZELVAN_FRONT_IMAGE_IO_H_

#include <FreeImage.h>

// Identifies the file's format by content, else by name, and loads it with
// `flags`. Returns the image, owned by the caller, or nullptr. Prints
// `File "<path>" not found.` only when an identified, readable format fails
// to load; an unknown or unreadable format returns nullptr silently.
FIBITMAP* LoadAnyImage(const char* path, int flags);

// Output-message callback for FreeImage_SetOutputMessage. Prints the
// message block: a blank line, "*** <format> Format", then the message
// verbatim followed by " ***".
void DLL_CALLCONV ReportLibraryMessage(FREE_IMAGE_FORMAT fif,
                                       const char* message);

#endif  // ZELVAN_FRONT_IMAGE_IO_H_
