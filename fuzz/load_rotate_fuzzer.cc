// Fuzzes the whole path of the tool on in-memory files: identification by
// content (else by a "name", the format the last byte picks, as the tool
// falls back on the file name), the check for a readable format, loading,
// the tool's acceptance check, the turn, and the streamed TIFF save into an
// in-memory file, on one thread and on three. The streamed file must be the
// bytes the library's own TIFF writer gives for the engine's canvas; a
// difference aborts. Library messages go through the tool's own reporter.
// Seeds: tiny files in every format the library reads, from
// make_seed_corpus.
#include <FreeImage.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/image_io.h"
#include "rotate/bilinear_rotation.h"
#include "save/turned_tiff.h"

namespace {

// Large enough for every seed turned at any angle, small enough to keep
// each run short: a thin picture of a few thousand pixels turned by 45
// degrees already needs a canvas of millions.
constexpr unsigned long long kLargestCanvasPixels = 1ull << 22;

// Readers of the library that loop for ever at the end of a file cut short
// (see docs/security.md). Left out, or every run would be
// spent waiting for them.
bool LibraryReaderHangs(FREE_IMAGE_FORMAT fif) {
  return fif == FIF_PICT || fif == FIF_IFF || fif == FIF_EXR || fif == FIF_XBM;
}

// The whole content of the file open at `fd`.
std::vector<BYTE> ReadAll(int fd) {
  std::vector<BYTE> bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
  if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    bytes.clear();
  return bytes;
}

void Turn(FIBITMAP* source, double degrees) {
  unsigned nw = 0, nh = 0;
  ComputeRotatedSize(source, degrees, nw, nh);
  if (static_cast<unsigned long long>(nw) * nh > kLargestCanvasPixels) return;
  FIBITMAP* result = RotateBilinear(source, degrees);
  if (result == nullptr) return;
  // The library's file, written to an in-memory file as to a disk: bytes
  // that libtiff skips (the pad before the directory) read as zero there,
  // as in any file, but not in the library's own memory stream.
  std::vector<BYTE> expected;
  const int libraryFd = memfd_create("library.tif", MFD_CLOEXEC);
  FILE* stream = libraryFd >= 0 ? fdopen(libraryFd, "w+b") : nullptr;
  if (stream != nullptr) {
    FreeImageIO io = MakeStdioImageIo();
    if (FreeImage_SaveToHandle(FIF_TIFF, result, &io, stream, 0) && std::fflush(stream) == 0)
      expected = ReadAll(libraryFd);
    std::fclose(stream);
  } else if (libraryFd >= 0) {
    close(libraryFd);
  }
  for (unsigned threads : {1u, 3u}) {
    const int fd = memfd_create("filtered.tif", MFD_CLOEXEC);
    if (fd < 0) break;
    SaveOptions options;
    options.threads = threads;
    const SaveResult streamed =
        WriteTurnedTiff(source, degrees, OpenOutput{fd, "filtered.tif"}, options);
    if (!expected.empty() && streamed.outcome == SaveOutcome::kWritten) {
      if (ReadAll(fd) != expected) {
        std::fprintf(stderr, "streamed TIFF (%u threads) differs from the library's\n", threads);
        std::abort();
      }
    }
    close(fd);
  }
  FreeImage_Unload(result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<BYTE> file(data, data + size);
  FIMEMORY* memory = FreeImage_OpenMemory(file.data(), static_cast<DWORD>(file.size()));
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 0);
  if (fif == FIF_UNKNOWN)
    fif = static_cast<FREE_IMAGE_FORMAT>(data[size - 1] % FreeImage_GetFIFCount());
  if (std::getenv("ZELVAN_FUZZ_SHOW_FORMAT") != nullptr)
    std::fprintf(stderr, "format: %s\n", FreeImage_GetFormatFromFIF(fif));
  if (FreeImage_FIFSupportsReading(fif) && !LibraryReaderHangs(fif)) {
    FreeImage_SeekMemory(memory, 0, SEEK_SET);
    FIBITMAP* source = FreeImage_LoadFromMemory(fif, memory, 0);
    if (source != nullptr) {
      if (IsAcceptedImage(source)) Turn(source, (data[0] % 8) * 22.5 - 45.0);
      FreeImage_Unload(source);
    }
  }
  FreeImage_CloseMemory(memory);
  return 0;
}
