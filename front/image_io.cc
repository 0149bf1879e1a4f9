#include "image_io.h"

#include <cstdio>

FIBITMAP* LoadAnyImage(const char* path, int flags) {
  // Content first: a file whose name claims another format is still read in
  // its real one. The name decides only when the content is not recognised,
  // which includes a file that does not exist.
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path, 0);
  if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path);
  if (fif == FIF_UNKNOWN) return nullptr;
  if (!FreeImage_FIFSupportsReading(fif)) return nullptr;

  FIBITMAP* image = FreeImage_Load(fif, path, flags);
  if (image != nullptr) return image;
  std::printf("%s%s%s\n", "File \"", path, "\" not found.");
  return nullptr;
}

void DLL_CALLCONV ReportLibraryMessage(FREE_IMAGE_FORMAT fif,
                                       const char* message) {
  // The library has no name for some identifiers (FIF_UNKNOWN among them);
  // "(null)" stands in for it rather than handing printf a null pointer.
  const char* name = FreeImage_GetFormatFromFIF(fif);
  std::fputs("\n*** ", stdout);
  std::printf("%s Format\n", name != nullptr ? name : "(null)");
  // Verbatim, never as a format: the message may contain '%' (a file name).
  if (message != nullptr) std::fputs(message, stdout);
  std::fputs(" ***\n", stdout);
}
