#include "tiff/internal/handle.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Prints "module: <prefix>message." on standard error in one write, so
// that messages from workers on several threads never mix within a line.
void PrintTiffMessage(const char* module, const char* prefix, const char* fmt,
                      va_list ap) {
  char message[1024];
  std::vsnprintf(message, sizeof(message), fmt, ap);
  std::fprintf(stderr, "%s%s%s%s.\n", module != nullptr ? module : "",
               module != nullptr ? ": " : "", prefix, message);
}

// libtiff's own wording ("module: message." and "module: Warning,
// message."); an error also marks the handle's work as failed.
int PrintTiffError(TIFF*, void* failed, const char* module, const char* fmt,
                   va_list ap) {
  PrintTiffMessage(module, "", fmt, ap);
  *static_cast<bool*>(failed) = true;
  return 1;  // handled: not passed on to the process-wide handler
}

int PrintTiffWarning(TIFF*, void*, const char* module, const char* fmt,
                     va_list ap) {
  PrintTiffMessage(module, "Warning, ", fmt, ap);
  return 1;
}

}  // namespace

TIFF* OpenTiffHandle(const char* name, const char* mode, const TiffClientIo& io,
                     bool* failed) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    *failed = true;
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, PrintTiffError, failed);
  TIFFOpenOptionsSetWarningHandlerExtR(options, PrintTiffWarning, nullptr);
  TIFF* tiff = TIFFClientOpenExt(name, mode, io.handle, io.read, io.write,
                                 io.seek, io.close, io.size, nullptr, nullptr,
                                 options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) *failed = true;
  return tiff;
}

void DropTiffHandle(TIFF* tiff, bool& discard) {
  discard = true;
  TIFFCleanup(tiff);
  discard = false;
}

toff_t SeekWithin(std::uint64_t& position, std::uint64_t size, toff_t offset,
                  int whence) {
  if (whence == SEEK_SET) {
    position = offset;
  } else if (whence == SEEK_CUR) {
    position += offset;
  } else {
    position = size + offset;
  }
  return position;
}

tmsize_t ReadNothing(thandle_t, void*, tmsize_t) { return 0; }

int CloseNothing(thandle_t) { return 0; }
