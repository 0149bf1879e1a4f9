#include "front/image_io.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstring>

namespace {

// The handler that was installed before ours. Process-wide because
// libtiff's error handler is: it is set once, before any other thread
// exists, and only read afterwards.
TIFFErrorHandler previousHandler = nullptr;

void FilterError(const char* module, const char* fmt, va_list ap) {
  if (module != nullptr && std::strcmp(module, "TIFFFieldWithTag") == 0 &&
      fmt != nullptr &&
      std::strncmp(fmt, "Internal error, unknown tag", 27) == 0)
    return;
  if (previousHandler != nullptr) previousHandler(module, fmt, ap);
}

}  // namespace

void DropTiffTagLookupNoise() {
  TIFFErrorHandler previous = TIFFSetErrorHandler(FilterError);
  if (previous != FilterError) previousHandler = previous;
}
