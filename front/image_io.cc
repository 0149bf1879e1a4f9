#include "image_io.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

unsigned DLL_CALLCONV ReadStream(void* buffer, unsigned size, unsigned count,
                                 fi_handle handle) {
  return static_cast<unsigned>(
      std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}

unsigned DLL_CALLCONV WriteStream(void* buffer, unsigned size, unsigned count,
                                  fi_handle handle) {
  return static_cast<unsigned>(
      std::fwrite(buffer, size, count, static_cast<FILE*>(handle)));
}

int DLL_CALLCONV SeekStream(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

long DLL_CALLCONV TellStream(fi_handle handle) {
  return std::ftell(static_cast<FILE*>(handle));
}

// What FreeImage_Load does, with the file opened here: a path the library
// cannot quote safely never reaches it. A file that cannot be opened gives
// nullptr without a library message.
FIBITMAP* LoadThroughStream(FREE_IMAGE_FORMAT fif, const char* path,
                            int flags) {
  FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) return nullptr;
  FreeImageIO io = MakeStdioImageIo();
  FIBITMAP* image = FreeImage_LoadFromHandle(fif, &io, stream, flags);
  std::fclose(stream);
  return image;
}

}  // namespace

FIBITMAP* LoadAnyImage(const char* path, int flags) {
  // Only regular files, or paths that name nothing (the library then reports
  // the failure to open), reach the library: opening a FIFO blocks until a
  // writer comes, and a device may never end. Anything else that exists is
  // treated as content that is not recognised and does not load.
  struct stat status;
  const bool regular = stat(path, &status) != 0 || S_ISREG(status.st_mode);

  // Content first: a file whose name claims another format is still read in
  // its real one. The name decides only when the content is not recognised,
  // which includes a file that does not exist.
  FREE_IMAGE_FORMAT fif = regular ? FreeImage_GetFileType(path, 0) : FIF_UNKNOWN;
  if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path);
  if (fif == FIF_UNKNOWN) return nullptr;
  if (!FreeImage_FIFSupportsReading(fif)) return nullptr;

  FIBITMAP* image = nullptr;
  if (regular) {
    image = std::strlen(path) <= kLongestQuotablePath
                ? FreeImage_Load(fif, path, flags)
                : LoadThroughStream(fif, path, flags);
  }
  if (image != nullptr) return image;
  std::printf("%s%s%s\n", "File \"", path, "\" not found.");
  return nullptr;
}

bool IsAcceptedImage(FIBITMAP* image) {
  const unsigned bpp = FreeImage_GetBPP(image);
  return FreeImage_GetImageType(image) == FIT_BITMAP &&
         (bpp == 8 || bpp == 24);
}

FreeImageIO MakeStdioImageIo() {
  FreeImageIO io;
  io.read_proc = ReadStream;
  io.write_proc = WriteStream;
  io.seek_proc = SeekStream;
  io.tell_proc = TellStream;
  return io;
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
