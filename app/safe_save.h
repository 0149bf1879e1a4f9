// Writing the result so that the output file is either the complete new
// picture or exactly what it was before.
#ifndef ZELVAN_APP_SAFE_SAVE_H_
#define ZELVAN_APP_SAFE_SAVE_H_

#include <FreeImage.h>

// Saves `image` in format `fif` with `flags` to a new temporary file beside
// `path`, created exclusively and given the permissions a plain create would
// give (0666 less the umask), checks every write, the flush, fsync and the
// close, checks that a TIFF has its directory, and then renames it over
// `path`. Returns true when `path` now holds
// the complete picture. On any failure returns false, removes the temporary
// file and leaves whatever was at `path` untouched. The library may report
// a failure of its own through the message callback first.
bool SaveImageAtomically(FIBITMAP* image, FREE_IMAGE_FORMAT fif,
                         const char* path, int flags);

#endif  // ZELVAN_APP_SAFE_SAVE_H_
