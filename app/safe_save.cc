#include "safe_save.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "image_io.h"

namespace {

// The permissions open(2) would give a new file made with mode 0666.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes `image` to the open stream and pushes it to the disk. A write
// beyond a file size limit (ulimit -f) raises SIGXFSZ, which would kill the
// process with the temporary file in place; while saving it is ignored, so
// that such a write fails like any other.
bool WriteToStream(FIBITMAP* image, FREE_IMAGE_FORMAT fif, FILE* stream,
                   int flags) {
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool swapped = sigaction(SIGXFSZ, &ignore, &previous) == 0;

  FreeImageIO io = MakeStdioImageIo();
  bool ok = FreeImage_SaveToHandle(fif, image, &io, stream, flags) != FALSE;
  ok = ok && std::fflush(stream) == 0 && std::ferror(stream) == 0;
  // A file system without fsync (EINVAL) has nothing more to flush.
  ok = ok && (fsync(fileno(stream)) == 0 || errno == EINVAL);

  if (swapped) sigaction(SIGXFSZ, &previous, nullptr);
  return ok;
}

}  // namespace

bool SaveImageAtomically(FIBITMAP* image, FREE_IMAGE_FORMAT fif,
                         const char* path, int flags) {
  std::string temporary = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;

  bool ok = fchmod(fd, CreationMode()) == 0;
  FILE* stream = ok ? fdopen(fd, "w+b") : nullptr;
  if (stream == nullptr) {
    close(fd);
    ok = false;
  } else {
    ok = WriteToStream(image, fif, stream, flags);
    // The close can report a write error too; it happens in every case.
    ok = std::fclose(stream) == 0 && ok;
  }
  ok = ok && std::rename(temporary.c_str(), path) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}
