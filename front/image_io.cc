#include "front/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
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

// Reads in a row that find the file at its end, get nothing and go on for
// a second make an endless loop: every one measured in the library spins
// there, millions of times a second. A reader that merely finishes late
// reads the end a few times.
constexpr std::uint64_t kEndlessEmptyReads = 1000;
constexpr double kEndlessSeconds = 1.0;

// The input as the loader hands it to the library: the stream, and what
// the reads at its end have shown.
struct GuardedInput {
  FILE* file = nullptr;
  const char* path = nullptr;
  void (*stop)() = nullptr;
  std::uint64_t bytesPastEnd = 0;  // asked for by reads that got nothing
  std::uint64_t emptyReads = 0;    // such reads since the last that got bytes
  timespec firstEmptyRead = {};
};

double SecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

void NoteEmptyRead(GuardedInput& input, std::size_t asked) {
  input.bytesPastEnd += asked;
  if (input.emptyReads++ == 0) {
    clock_gettime(CLOCK_MONOTONIC, &input.firstEmptyRead);
    return;
  }
  if (input.stop == nullptr || input.emptyReads < kEndlessEmptyReads ||
      SecondsSince(input.firstEmptyRead) < kEndlessSeconds)
    return;
  PrintFileLine(input.path,
                "\" sends the library's reader into an endless loop at its "
                "end; the load was stopped.\n");
  input.stop();
}

// What a read could not deliver reads as zeros: the library's readers do
// not all check, and would otherwise use what the buffer held before.
unsigned DLL_CALLCONV ReadGuarded(void* buffer, unsigned size, unsigned count,
                                  fi_handle handle) {
  GuardedInput& input = *static_cast<GuardedInput*>(handle);
  const std::size_t asked = std::size_t{size} * count;
  if (asked == 0) return 0;
  const std::size_t got = std::fread(buffer, 1, asked, input.file);
  if (got < asked) {
    std::memset(static_cast<BYTE*>(buffer) + got, 0, asked - got);
    if (got == 0 && std::feof(input.file)) {
      NoteEmptyRead(input, asked);
      return 0;
    }
  }
  input.emptyReads = 0;
  return static_cast<unsigned>(got / size);
}

unsigned DLL_CALLCONV WriteNothing(void*, unsigned, unsigned, fi_handle) {
  return 0;
}

int DLL_CALLCONV SeekGuarded(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<GuardedInput*>(handle)->file, offset, origin);
}

long DLL_CALLCONV TellGuarded(fi_handle handle) {
  return std::ftell(static_cast<GuardedInput*>(handle)->file);
}

// Back to the start, with nothing seen at the end yet.
void RewindGuarded(GuardedInput& input) {
  std::rewind(input.file);
  input.bytesPastEnd = 0;
  input.emptyReads = 0;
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
                              GuardedInput& input, int flags) {
  DeclaredSize size;
  if ((flags & FIF_LOAD_NOPIXELS) != 0 || !FreeImage_FIFSupportsNoPixels(fif))
    return size;
  messagesHeld = true;
  messagesDropped = 0;
  FIBITMAP* header = FreeImage_LoadFromHandle(fif, io, &input, flags | FIF_LOAD_NOPIXELS);
  messagesHeld = false;
  RewindGuarded(input);
  if (header == nullptr) return size;
  size.known = true;
  size.quiet = messagesDropped == 0;
  size.width = FreeImage_GetWidth(header);
  size.height = FreeImage_GetHeight(header);
  size.bitsPerPixel = FreeImage_GetBPP(header);
  FreeImage_Unload(header);
  return size;
}

// The library's I/O callbacks over a GuardedInput.
FreeImageIO MakeGuardedIo() {
  FreeImageIO io;
  io.read_proc = ReadGuarded;
  io.write_proc = WriteNothing;
  io.seek_proc = SeekGuarded;
  io.tell_proc = TellGuarded;
  return io;
}

GuardedInput GuardStream(FILE* stream, const char* path,
                         const LoadGuards& guards) {
  GuardedInput input;
  input.file = stream;
  input.path = path;
  input.stop = guards.stop;
  return input;
}

// Identifies and checks the regular file open as `input`: false after
// printing why it is not loaded. Leaves the stream at the start.
bool IdentifyAndCheck(const char* path, GuardedInput& input, int flags,
                      const LoadGuards& guards, FREE_IMAGE_FORMAT* format,
                      DeclaredSize* declared) {
  FreeImageIO io = MakeGuardedIo();
  // Content first: a file whose name claims another format is still read in
  // its real one. The name decides only when the content is not recognised.
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, &input, 0);
  if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path);
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) {
    PrintFileLine(path, "\" is not in a format the library can read.\n");
    return false;
  }
  RewindGuarded(input);

  const DeclaredSize size = ReadDeclaredSize(fif, &io, input, flags);
  if (size.known) {
    const std::uint64_t needed =
        DecodedBitmapBytes(size.width, size.height, size.bitsPerPixel);
    const std::uint64_t usable = guards.usableBytes;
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
// They read by pread on the same descriptor, so the stream is still at the
// start when the library has to load the file after all.
bool AskOwnDecoder(int flags, const DeclaredSize& size,
                   const LoadOptions& options) {
  return options.ownDecoders && flags == 0 && size.known && size.quiet;
}

// The library's load of the file open as `input`, from its start.
FIBITMAP* LoadWithLibrary(const char* path, GuardedInput& input,
                          FREE_IMAGE_FORMAT fif, int flags) {
  FreeImageIO io = MakeGuardedIo();
  RewindGuarded(input);
  FIBITMAP* image = FreeImage_LoadFromHandle(fif, &io, &input, flags);
  if (image == nullptr) {
    PrintFileLine(path, "\" not found.\n");
  } else if (input.bytesPastEnd > 0) {
    std::fputs("zelvan: \"", stderr);
    PutShownOnConsole(path, stderr);
    std::fprintf(stderr,
                 "\" is cut short: its reader asked for %" PRIu64
                 " bytes past the end, which read as zeros.\n",
                 input.bytesPastEnd);
  }
  return image;
}

// The stream over the regular file open as `fd`, which it takes over;
// nullptr, `fd` closed, after printing why not.
FILE* StreamOver(const char* path, int fd) {
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    PrintFileLine(path, "\" not found.\n");
  }
  return stream;
}

}  // namespace

int OpenInputFile(const char* path) {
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
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    PrintFileLine(path, "\" is not a regular file.\n");
    return -1;
  }
  // Reads of a regular file do not block anyway; the flag is cleared so that
  // the library's reads behave as on a file it opened itself.
  const int mode = fcntl(fd, F_GETFL);
  if (mode != -1) fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
  return fd;
}

LoadGuards CurrentLoadGuards() {
  LoadGuards guards;
  guards.usableBytes = UsableMemoryBytes();
  return guards;
}

FIBITMAP* LoadOpenedImage(const char* path, int fd, int flags,
                          const LoadGuards& guards,
                          const LoadOptions& options) {
  FILE* stream = StreamOver(path, fd);
  if (stream == nullptr) return nullptr;
  GuardedInput input = GuardStream(stream, path, guards);
  FIBITMAP* image = nullptr;
  FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
  DeclaredSize size;
  if (IdentifyAndCheck(path, input, flags, guards, &fif, &size)) {
    if (AskOwnDecoder(flags, size, options))
      image = DecodeOwn(fif, fd, options.threads);
    if (image == nullptr) image = LoadWithLibrary(path, input, fif, flags);
  }
  std::fclose(stream);
  return image;
}

FIBITMAP* LoadAnyImage(const char* path, int flags) {
  return LoadAnyImage(path, flags, LoadOptions());
}

FIBITMAP* LoadAnyImage(const char* path, int flags,
                       const LoadOptions& options) {
  const int fd = OpenInputFile(path);
  if (fd < 0) return nullptr;
  return LoadOpenedImage(path, fd, flags, CurrentLoadGuards(), options);
}

PictureLoad::PictureLoad(const char* path, const LoadOptions& options)
    : PictureLoad(path, OpenInputFile(path), CurrentLoadGuards(), options) {}

PictureLoad::PictureLoad(const char* path, int fd, const LoadGuards& guards,
                         const LoadOptions& options)
    : path_(path), guards_(guards) {
  if (fd < 0) return;
  stream_ = StreamOver(path, fd);
  if (stream_ == nullptr) return;
  GuardedInput input = GuardStream(stream_, path, guards_);
  DeclaredSize size;
  if (!IdentifyAndCheck(path, input, 0, guards_, &fif_, &size)) return;
  if (AskOwnDecoder(0, size, options))
    decode_ = StartOwnDecode(fif_, fd, options.threads);
  image_ = decode_ != nullptr ? decode_->image()
                              : LoadWithLibrary(path, input, fif_, 0);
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
    UnloadPicture(image_);
    GuardedInput input = GuardStream(stream_, path_, guards_);
    image_ = LoadWithLibrary(path_, input, fif_, 0);
  }
  decode_.reset();
  return image_;
}

bool IsAcceptedImage(FIBITMAP* image) {
  const unsigned bpp = FreeImage_GetBPP(image);
  return FreeImage_GetImageType(image) == FIT_BITMAP &&
         (bpp == 8 || bpp == 24);
}

namespace {

const char* PixelTypeName(FREE_IMAGE_TYPE type) {
  switch (type) {
    case FIT_BITMAP: return "FIT_BITMAP (standard bitmap)";
    case FIT_UINT16: return "FIT_UINT16 (16-bit greyscale)";
    case FIT_INT16: return "FIT_INT16 (16-bit signed greyscale)";
    case FIT_UINT32: return "FIT_UINT32 (32-bit greyscale)";
    case FIT_INT32: return "FIT_INT32 (32-bit signed greyscale)";
    case FIT_FLOAT: return "FIT_FLOAT (32-bit floating point)";
    case FIT_DOUBLE: return "FIT_DOUBLE (64-bit floating point)";
    case FIT_COMPLEX: return "FIT_COMPLEX (complex numbers)";
    case FIT_RGB16: return "FIT_RGB16 (48-bit RGB)";
    case FIT_RGBA16: return "FIT_RGBA16 (64-bit RGBA)";
    case FIT_RGBF: return "FIT_RGBF (floating-point RGB)";
    case FIT_RGBAF: return "FIT_RGBAF (floating-point RGBA)";
    default: return "unknown";
  }
}

const char* ColorTypeName(FREE_IMAGE_COLOR_TYPE type) {
  switch (type) {
    case FIC_MINISWHITE: return "FIC_MINISWHITE (min-is-white greyscale)";
    case FIC_MINISBLACK: return "FIC_MINISBLACK (greyscale)";
    case FIC_RGB: return "FIC_RGB";
    case FIC_PALETTE: return "FIC_PALETTE";
    case FIC_RGBALPHA: return "FIC_RGBALPHA (RGB with alpha)";
    case FIC_CMYK: return "FIC_CMYK";
    default: return "unknown";
  }
}

}  // namespace

void ExplainUnsupportedImage(const char* path, FIBITMAP* image) {
  std::fputs("zelvan: \"", stderr);
  PutShownOnConsole(path, stderr);
  std::fprintf(stderr,
               "\" has %u bits per pixel, pixel type %s, colour type %s; "
               "accepted are standard bitmaps (FIT_BITMAP) of 8 bits per pixel "
               "(greyscale or palette) or 24 (RGB).\n",
               FreeImage_GetBPP(image), PixelTypeName(FreeImage_GetImageType(image)),
               ColorTypeName(FreeImage_GetColorType(image)));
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
