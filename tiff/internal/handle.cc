#include "tiff/internal/handle.h"

#include <cstdarg>
#include <cstdio>

#include "tiff/strip_file.h"

namespace {

// Says "module: <prefix>message." through `report`, in one write, so that
// messages from workers on several threads never mix within a line.
void SayTiffMessage(const TiffReport& report, const char* module,
                    const char* prefix, const char* fmt, va_list ap) {
  char message[1024];
  const int length = std::snprintf(message, sizeof(message), "%s", prefix);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof(message))
    std::vsnprintf(message + length, sizeof(message) - length, fmt, ap);
  char line[1200];
  FormatTiffMessageLine(module, message, line, sizeof(line));
  SayFileMessage(report.messages, line);
}

// libtiff's own wording ("module: message." and "module: Warning,
// message."); an error also marks the handle's work as failed.
int PrintTiffError(TIFF*, void* user, const char* module, const char* fmt,
                   va_list ap) {
  TiffReport& report = *static_cast<TiffReport*>(user);
  report.failed = true;
  if (!report.reasonSaid) SayTiffMessage(report, module, "", fmt, ap);
  return 1;  // handled: not passed on to the process-wide handler
}

int PrintTiffWarning(TIFF*, void* user, const char* module, const char* fmt,
                     va_list ap) {
  SayTiffMessage(*static_cast<TiffReport*>(user), module, "Warning, ", fmt, ap);
  return 1;
}

}  // namespace

TIFF* OpenTiffHandle(const char* name, const char* mode, const TiffClientIo& io,
                     TiffReport* report) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    report->failed = true;
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, PrintTiffError, report);
  TIFFOpenOptionsSetWarningHandlerExtR(options, PrintTiffWarning, report);
  TIFF* tiff = TIFFClientOpenExt(name, mode, io.handle, io.read, io.write,
                                 io.seek, io.close, io.size, nullptr, nullptr,
                                 options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) report->failed = true;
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
