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

// Reads `count` bytes at `offset` of the stream as an unsigned number in
// the byte order of a TIFF file ("II": little-endian, "MM": big-endian).
bool ReadTiffNumber(FILE* stream, long offset, int count, bool bigEndian,
                    unsigned long& value) {
  unsigned char bytes[4];
  if (std::fseek(stream, offset, SEEK_SET) != 0 ||
      std::fread(bytes, 1, count, stream) != static_cast<std::size_t>(count))
    return false;
  value = 0;
  for (int i = 0; i < count; ++i)
    value |= static_cast<unsigned long>(bytes[bigEndian ? i : count - 1 - i])
             << (8 * (count - 1 - i));
  return true;
}

// The TIFF writer does not report every failure: when libtiff refuses data
// past the 4 GiB that classic TIFF can address it goes on, fails to write
// the directory too, and still returns success. So a TIFF just written must
// have its first directory wholly inside the file, and must not end within
// a few scanlines of 4 GiB (there the last strips may be missing even with
// a directory). Other formats are taken as written.
bool LooksComplete(FIBITMAP* image, FREE_IMAGE_FORMAT fif, FILE* stream) {
  if (fif != FIF_TIFF) return true;
  if (std::fseek(stream, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(stream);
  const double limit = 4294967296.0 - 2.0 * FreeImage_GetPitch(image) - 1048576.0;
  if (size < 8 || static_cast<double>(size) >= limit) return false;
  unsigned long order = 0, magic = 0, directory = 0, entries = 0;
  if (!ReadTiffNumber(stream, 0, 2, false, order) ||
      (order != 0x4949 && order != 0x4D4D))
    return false;
  const bool bigEndian = order == 0x4D4D;
  return ReadTiffNumber(stream, 2, 2, bigEndian, magic) && magic == 42 &&
         ReadTiffNumber(stream, 4, 4, bigEndian, directory) && directory >= 8 &&
         ReadTiffNumber(stream, static_cast<long>(directory), 2, bigEndian, entries) &&
         entries > 0 &&
         directory + 2 + 12 * entries + 4 <= static_cast<unsigned long>(size);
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
  ok = ok && LooksComplete(image, fif, stream) && std::ferror(stream) == 0;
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
