#include "front/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decode/own_decode.h"
#include "front/console_text.h"
#include "front/internal/memory_budget.h"

namespace {

// While set, ReportLibraryMessage drops what the library reports: the
// header is read a first time only to learn the picture's size, and what
// the library has to say about the file it says again when it loads it.
std::atomic<bool> messagesHeld{false};
// How many messages were dropped while held.
std::atomic<unsigned> messagesDropped{0};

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

// Prints `File "<path>"` and then `rest`, the path shown safely.
void PrintFileLine(const char* path, const char* rest) {
  std::fputs("File \"", stdout);
  PutShownOnConsole(path, stdout);
  std::fputs(rest, stdout);
}

// The path cannot be opened. The library's loading by name reports that
// through its message callback before the tool's line, for a name that
// gives a format it reads; the same block is raised here, through the
// library's own dispatcher so that it reaches whichever callback is
// registered. A path too long for the library's 512-byte formatter never
// reaches it (the block is left out, as the tool always did).
void ReportCannotOpen(const char* path) {
  const FREE_IMAGE_FORMAT byName = FreeImage_GetFIFFromFilename(path);
  if (byName != FIF_UNKNOWN && FreeImage_FIFSupportsReading(byName) &&
      std::strlen(path) <= kLongestQuotablePath) {
    FreeImage_OutputMessageProc(byName, "FreeImage_Load: failed to open file %s",
                                path);
  }
  PrintFileLine(path, "\" not found.\n");
}

// A picture's size as its header declares it.
struct DeclaredSize {
  bool known = false;  // the format reads a header alone and it loaded
  bool quiet = false;  // ... and the library said nothing reading it
  unsigned width = 0;
  unsigned height = 0;
  unsigned bitsPerPixel = 0;
};

// The picture's size as its header declares it, read without decoding
// pixels, from the start of `stream`: unknown when the format cannot read a
// header alone or the header does not load.
DeclaredSize ReadDeclaredSize(FREE_IMAGE_FORMAT fif, FreeImageIO* io,
                              FILE* stream, int flags) {
  DeclaredSize size;
  if ((flags & FIF_LOAD_NOPIXELS) != 0 || !FreeImage_FIFSupportsNoPixels(fif))
    return size;
  messagesHeld = true;
  messagesDropped = 0;
  FIBITMAP* header = FreeImage_LoadFromHandle(fif, io, stream, flags | FIF_LOAD_NOPIXELS);
  messagesHeld = false;
  std::rewind(stream);
  if (header == nullptr) return size;
  size.known = true;
  size.quiet = messagesDropped == 0;
  size.width = FreeImage_GetWidth(header);
  size.height = FreeImage_GetHeight(header);
  size.bitsPerPixel = FreeImage_GetBPP(header);
  FreeImage_Unload(header);
  return size;
}

// Identifies and checks the regular file open as `stream`: false after
// printing why it is not loaded. Leaves the stream at the start.
bool IdentifyAndCheck(const char* path, FILE* stream, int flags,
                      FREE_IMAGE_FORMAT* format, DeclaredSize* declared) {
  FreeImageIO io = MakeStdioImageIo();
  // Content first: a file whose name claims another format is still read in
  // its real one. The name decides only when the content is not recognised.
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, stream, 0);
  if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path);
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) {
    PrintFileLine(path, "\" is not in a format the library can read.\n");
    return false;
  }
  std::rewind(stream);

  const DeclaredSize size = ReadDeclaredSize(fif, &io, stream, flags);
  if (size.known) {
    const std::uint64_t needed =
        DecodedBitmapBytes(size.width, size.height, size.bitsPerPixel);
    const std::uint64_t usable = UsableMemoryBytes();
    if (needed > usable) {
      constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
      PrintFileLine(path, "\" is too large: ");
      std::printf("%u x %u pixels need %" PRIu64 " MiB, more than the %" PRIu64
                  " MiB this process may use.\n",
                  size.width, size.height, needed / kMiB + (needed % kMiB != 0),
                  usable / kMiB);
      return false;
    }
  }
  *format = fif;
  *declared = size;
  return true;
}

// Whether the own decoders are asked: for a file whose header the library
// read without a word (its metadata readers among others speak there).
// They read by pread, so the stream is still at the start when the library
// has to load the file after all.
bool AskOwnDecoder(int flags, const DeclaredSize& size,
                   const LoadOptions& options) {
  return options.ownDecoders && flags == 0 && size.known && size.quiet;
}

// The library's load of the file open as `stream`, from its start.
FIBITMAP* LoadWithLibrary(const char* path, FILE* stream,
                          FREE_IMAGE_FORMAT fif, int flags) {
  FreeImageIO io = MakeStdioImageIo();
  std::rewind(stream);
  FIBITMAP* image = FreeImage_LoadFromHandle(fif, &io, stream, flags);
  if (image == nullptr) PrintFileLine(path, "\" not found.\n");
  return image;
}

// Opens `path` once as a regular file, as a stream: nullptr after printing
// why not.
FILE* OpenRegularFile(const char* path) {
  // One open, which never blocks: a FIFO without a writer opens at once, and
  // O_NOCTTY keeps a terminal named as input from becoming the process's
  // controlling terminal. Everything after looks at this descriptor only.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A socket, or a device without a driver, cannot be opened at all, but
    // is still there and still not a file.
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
      PrintFileLine(path, "\" is not a regular file.\n");
    } else {
      ReportCannotOpen(path);
    }
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    PrintFileLine(path, "\" is not a regular file.\n");
    return nullptr;
  }
  // Reads of a regular file do not block anyway; the flag is cleared so that
  // the library's reads behave as on a file it opened itself.
  const int mode = fcntl(fd, F_GETFL);
  if (mode != -1) fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    PrintFileLine(path, "\" not found.\n");
  }
  return stream;
}

}  // namespace

FIBITMAP* LoadAnyImage(const char* path, int flags) {
  return LoadAnyImage(path, flags, LoadOptions());
}

FIBITMAP* LoadAnyImage(const char* path, int flags,
                       const LoadOptions& options) {
  FILE* stream = OpenRegularFile(path);
  if (stream == nullptr) return nullptr;
  FIBITMAP* image = nullptr;
  FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
  DeclaredSize size;
  if (IdentifyAndCheck(path, stream, flags, &fif, &size)) {
    if (AskOwnDecoder(flags, size, options))
      image = DecodeOwn(fif, fileno(stream), options.threads);
    if (image == nullptr) image = LoadWithLibrary(path, stream, fif, flags);
  }
  std::fclose(stream);
  return image;
}

PictureLoad::PictureLoad(const char* path, const LoadOptions& options)
    : path_(path) {
  stream_ = OpenRegularFile(path);
  if (stream_ == nullptr) return;
  DeclaredSize size;
  if (!IdentifyAndCheck(path, stream_, 0, &fif_, &size)) return;
  if (AskOwnDecoder(0, size, options))
    decode_ = StartOwnDecode(fif_, fileno(stream_), options.threads);
  image_ = decode_ != nullptr ? decode_->image()
                              : LoadWithLibrary(path, stream_, fif_, 0);
}

PictureLoad::~PictureLoad() {
  decode_.reset();
  if (stream_ != nullptr) std::fclose(stream_);
}

bool PictureLoad::WaitForRows(unsigned lowestRow) {
  return decode_ == nullptr || decode_->WaitForRows(lowestRow);
}

FIBITMAP* PictureLoad::Finish() {
  if (decode_ != nullptr && !decode_->Finish()) {
    FreeImage_Unload(image_);
    image_ = LoadWithLibrary(path_, stream_, fif_, 0);
  }
  decode_.reset();
  return image_;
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
  if (messagesHeld) {
    ++messagesDropped;
    return;
  }
  // The library has no name for some identifiers (FIF_UNKNOWN among them);
  // "(null)" stands in for it rather than handing printf a null pointer.
  const char* name = FreeImage_GetFormatFromFIF(fif);
  std::fputs("\n*** ", stdout);
  std::fputs(name != nullptr ? name : "(null)", stdout);
  std::fputs(" Format\n", stdout);
  // Never as a format: the message may contain '%' (a file name).
  if (message != nullptr) PutShownOnConsole(message, stdout);
  std::fputs(" ***\n", stdout);
}
