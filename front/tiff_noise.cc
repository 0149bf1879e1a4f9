#include "front/image_io.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The handlers that were installed before ours. Process-wide because
// libtiff's handlers are: set once, before any other thread exists, and
// only read afterwards.
TIFFErrorHandler previousErrorHandler = nullptr;
TIFFErrorHandler previousWarningHandler = nullptr;

void CallWithMessage(TIFFErrorHandler handler, const char* module,
                     const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  handler(module, fmt, ap);
  va_end(ap);
}

// Passes the message to `previous` with its own full stop taken off:
// libtiff's default handler adds one to every message, and some of its
// messages already end with one ("temp buffer..").
void PassOn(TIFFErrorHandler previous, const char* module, const char* fmt,
            va_list ap) {
  if (previous == nullptr) return;
  char message[1024];
  std::vsnprintf(message, sizeof(message), fmt != nullptr ? fmt : "", ap);
  const std::size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] == '.') message[length - 1] = '\0';
  CallWithMessage(previous, module, "%s", message);
}

void FilterError(const char* module, const char* fmt, va_list ap) {
  if (module != nullptr && std::strcmp(module, "TIFFFieldWithTag") == 0 &&
      fmt != nullptr &&
      std::strncmp(fmt, "Internal error, unknown tag", 27) == 0)
    return;
  PassOn(previousErrorHandler, module, fmt, ap);
}

void FilterWarning(const char* module, const char* fmt, va_list ap) {
  PassOn(previousWarningHandler, module, fmt, ap);
}

}  // namespace

void DropTiffTagLookupNoise() {
  TIFFErrorHandler previous = TIFFSetErrorHandler(FilterError);
  if (previous != FilterError) previousErrorHandler = previous;
  previous = TIFFSetWarningHandler(FilterWarning);
  if (previous != FilterWarning) previousWarningHandler = previous;
}
