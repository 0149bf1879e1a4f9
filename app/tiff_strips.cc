#include "tiff_strips.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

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
// message."), for the handles of this file; an error also marks the
// handle's work as failed.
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

// Opens a libtiff handle on client I/O whose messages go to the handlers
// above, with `failed` as the error flag.
TIFF* OpenHandle(const char* mode, thandle_t handle, TIFFReadWriteProc read,
                 TIFFReadWriteProc write, TIFFSeekProc seek,
                 TIFFCloseProc close, TIFFSizeProc size, bool* failed) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    *failed = true;
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, PrintTiffError, failed);
  TIFFOpenOptionsSetWarningHandlerExtR(options, PrintTiffWarning, nullptr);
  TIFF* tiff = TIFFClientOpenExt("filtered.tif", mode, handle, read, write,
                                 seek, close, size, nullptr, nullptr, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) *failed = true;
  return tiff;
}

// The tags the library's writer sets for a standard bitmap of 8 or 24 bits,
// with `rows` rows in the handle (the picture's height in the file; a
// band's rows when only compressing). ROWSPERSTRIP is libtiff's default
// unless `rowsPerStrip` is given.
bool SetPictureTags(TIFF* tiff, const TiffPicture& picture, unsigned rows,
                    unsigned rowsPerStrip) {
  const bool rgb = picture.bitsPerPixel == 24;
  const uint16_t samples = rgb ? 3 : 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  if (rgb) {
    photometric = PHOTOMETRIC_RGB;
  } else if (picture.colorType == FIC_MINISWHITE) {
    photometric = PHOTOMETRIC_MINISWHITE;
  } else if (picture.colorType == FIC_PALETTE) {
    photometric = PHOTOMETRIC_PALETTE;
  }
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width) == 1 &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0) == 1 &&
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1;
  const uint32_t strip = rowsPerStrip != 0
                             ? rowsPerStrip
                             : TIFFDefaultStripSize(tiff, static_cast<uint32_t>(-1));
  ok = ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, strip) == 1;
  // Dots per inch, rounded half up to whole numbers as the library does.
  const double xres = static_cast<unsigned long>(0.5 + 0.0254 * picture.dotsPerMeterX);
  const double yres = static_cast<unsigned long>(0.5 + 0.0254 * picture.dotsPerMeterY);
  ok = ok && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1 &&
       TIFFSetField(tiff, TIFFTAG_XRESOLUTION, xres) == 1 &&
       TIFFSetField(tiff, TIFFTAG_YRESOLUTION, yres) == 1;
  if (photometric == PHOTOMETRIC_PALETTE) {
    // 16-bit colour map entries: each byte repeated, so 255 is 65535.
    uint16_t red[256];
    uint16_t green[256];
    uint16_t blue[256];
    for (unsigned i = 0; i < 256; ++i) {
      red[i] = static_cast<uint16_t>(picture.palette[i].rgbRed * 257);
      green[i] = static_cast<uint16_t>(picture.palette[i].rgbGreen * 257);
      blue[i] = static_cast<uint16_t>(picture.palette[i].rgbBlue * 257);
    }
    ok = ok && TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue) == 1;
  }
  // LZW; the horizontal predictor except for palette indices, whose
  // differences mean nothing.
  ok = ok && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
       TIFFSetField(tiff, TIFFTAG_PREDICTOR,
                    photometric == PHOTOMETRIC_PALETTE ? 1 : 2) == 1;
  return ok;
}

// ---- Compression into memory -------------------------------------------

// A growing in-memory file that libtiff writes a band's strips into.
// While `discard` is set, writes are taken and dropped.
struct MemoryFile {
  std::vector<BYTE>* bytes;
  std::uint64_t position;
  bool discard = false;
};

tmsize_t ReadNothing(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t WriteMemory(thandle_t handle, void* data, tmsize_t size) {
  MemoryFile& file = *static_cast<MemoryFile*>(handle);
  if (file.discard) return size;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  const std::size_t count = static_cast<std::size_t>(size);
  try {
    if (file.position == file.bytes->size()) {
      // Appending, which is what libtiff does with strips.
      file.bytes->insert(file.bytes->end(), bytes, bytes + count);
    } else {
      if (file.position + count > file.bytes->size())
        file.bytes->resize(file.position + count);
      std::memcpy(file.bytes->data() + file.position, bytes, count);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  file.position += count;
  return size;
}

// Moves `position` as lseek would in a file of `size` bytes.
toff_t Seek(std::uint64_t& position, std::uint64_t size, toff_t offset,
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

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = *static_cast<MemoryFile*>(handle);
  return Seek(file.position, file.bytes->size(), offset, whence);
}

int CloseNothing(thandle_t) { return 0; }

toff_t SizeOfMemory(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes->size();
}

// A scratch handle for writing into `file`.
TIFF* OpenMemoryHandle(MemoryFile& file, bool* failed) {
  return OpenHandle("w", &file, ReadNothing, WriteMemory, SeekMemory,
                    CloseNothing, SizeOfMemory, failed);
}

// ---- The output file ------------------------------------------------------

// Writes go through a buffer: libtiff appends strips with one small write
// each, and a system call per 8 KiB strip would cost more than the rest of
// the writer. The buffer holds the bytes at [start, start + used).
constexpr std::size_t kSinkBufferBytes = 1 << 20;

bool WriteAll(int fd, const BYTE* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

struct TiffStripFile::Sink {
  int fd = -1;
  bool failed = false;      // any error: libtiff's or a write's
  bool writeFailed = false;  // a write to the file failed
  std::uint64_t position = 0;
  std::uint64_t fileSize = 0;  // bytes on disk, or accounted for
  std::uint64_t start = 0;
  std::vector<BYTE> buffer;
  std::size_t used = 0;
  // Bytes [keptFrom, keptTo) are already on disk as libtiff is about to
  // write them again: such writes only move the position.
  std::uint64_t keptFrom = 0;
  std::uint64_t keptTo = 0;
  // While set, writes are taken and dropped.
  bool discard = false;

  std::uint64_t Size() const { return std::max(fileSize, start + used); }

  bool Flush() {
    if (used > 0) {
      if (!WriteAll(fd, buffer.data(), used, start)) failed = writeFailed = true;
      fileSize = std::max(fileSize, start + used);
#ifdef SYNC_FILE_RANGE_WRITE
      // Start writing these bytes to the disk now, so that the fsync at
      // the end of the save has little left to wait for. Only a hint: a
      // failure here shows again, and is checked, in that fsync.
      sync_file_range(fd, static_cast<off_t>(start), static_cast<off_t>(used),
                      SYNC_FILE_RANGE_WRITE);
#endif
      used = 0;
    }
    return !failed;
  }
};

namespace {

using Sink = TiffStripFile::Sink;

tmsize_t ReadSink(thandle_t handle, void* data, tmsize_t size) {
  Sink& sink = *static_cast<Sink*>(handle);
  if (!sink.Flush()) return -1;
  const ssize_t n = pread(sink.fd, data, static_cast<std::size_t>(size),
                          static_cast<off_t>(sink.position));
  if (n < 0) return -1;
  sink.position += static_cast<std::uint64_t>(n);
  return n;
}

tmsize_t WriteSink(thandle_t handle, void* data, tmsize_t size) {
  Sink& sink = *static_cast<Sink*>(handle);
  if (sink.discard) return size;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  const std::size_t count = static_cast<std::size_t>(size);
  if (sink.position >= sink.keptFrom && sink.position + count <= sink.keptTo) {
    if (!sink.Flush()) return -1;
    sink.position += count;
    sink.fileSize = std::max(sink.fileSize, sink.position);
    sink.start = sink.position;
    return size;
  }
  const bool appends = sink.position == sink.start + sink.used;
  if (!appends || sink.used + count > sink.buffer.size()) {
    if (!sink.Flush()) return -1;
    sink.start = sink.position;
  }
  if (count > sink.buffer.size()) {
    if (!WriteAll(sink.fd, bytes, count, sink.position)) {
      sink.failed = sink.writeFailed = true;
      return -1;
    }
    sink.position += count;
    sink.fileSize = std::max(sink.fileSize, sink.position);
    sink.start = sink.position;
    return size;
  }
  std::memcpy(sink.buffer.data() + sink.used, bytes, count);
  sink.used += count;
  sink.position += count;
  return size;
}

toff_t SeekSink(thandle_t handle, toff_t offset, int whence) {
  Sink& sink = *static_cast<Sink*>(handle);
  return Seek(sink.position, sink.Size(), offset, whence);
}

toff_t SizeOfSink(thandle_t handle) {
  return static_cast<Sink*>(handle)->Size();
}

// A handle on the file under `sink`; its errors mark the sink failed.
TIFF* OpenSinkHandle(const char* mode, Sink& sink) {
  return OpenHandle(mode, &sink, ReadSink, WriteSink, SeekSink, CloseNothing,
                    SizeOfSink, &sink.failed);
}

}  // namespace

TiffPicture DescribeBitmap(FIBITMAP* image) {
  TiffPicture picture;
  picture.width = FreeImage_GetWidth(image);
  picture.height = FreeImage_GetHeight(image);
  picture.bitsPerPixel = FreeImage_GetBPP(image);
  picture.colorType = FreeImage_GetColorType(image);
  if (picture.bitsPerPixel == 8) {
    const RGBQUAD* palette = FreeImage_GetPalette(image);
    const unsigned colors = std::min(FreeImage_GetColorsUsed(image), 256u);
    for (unsigned i = 0; i < colors; ++i) picture.palette[i] = palette[i];
  }
  picture.dotsPerMeterX = FreeImage_GetDotsPerMeterX(image);
  picture.dotsPerMeterY = FreeImage_GetDotsPerMeterY(image);
  return picture;
}

StripLayout PlanStrips(const TiffPicture& picture) {
  // Asked of libtiff itself, on a scratch handle with the file's tags.
  StripLayout layout;
  std::vector<BYTE> scratch;
  MemoryFile file{&scratch, 0};
  bool failed = false;
  TIFF* tiff = OpenMemoryHandle(file, &failed);
  if (tiff == nullptr) return layout;
  uint32_t rows = 0;
  if (SetPictureTags(tiff, picture, picture.height, 0) &&
      TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows) == 1 && rows > 0 &&
      !failed) {
    layout.rowsPerStrip = rows;
    layout.rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
    layout.stripCount = TIFFNumberOfStrips(tiff);
  }
  // TIFFCleanup flushes what is pending, the directory too: none of it is
  // wanted from a scratch handle.
  file.discard = true;
  TIFFCleanup(tiff);
  return layout;
}

bool CompressStrips(const TiffPicture& picture, const StripLayout& layout,
                    const BYTE* rows, unsigned rowCount, CompressedStrips& out) {
  out.bytes.clear();
  out.sizes.clear();
  bool failed = false;
  MemoryFile file{&out.bytes, 0};
  TIFF* tiff = OpenMemoryHandle(file, &failed);
  if (tiff == nullptr) return false;
  bool ok = SetPictureTags(tiff, picture, rowCount, layout.rowsPerStrip);
  const unsigned strips = (rowCount + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  std::vector<std::uint64_t> offsets;
  try {
    offsets.reserve(strips);
    out.sizes.reserve(strips);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  for (unsigned k = 0; ok && k < strips; ++k) {
    const unsigned first = k * layout.rowsPerStrip;
    const unsigned count = std::min(layout.rowsPerStrip, rowCount - first);
    const std::uint64_t before = out.bytes.size();
    // libtiff's predictor works on a copy of the rows; they stay as given.
    ok = TIFFWriteEncodedStrip(tiff, k,
                               const_cast<BYTE*>(rows) + first * layout.rowBytes,
                               static_cast<tmsize_t>(count * layout.rowBytes)) >= 0;
    offsets.push_back(before);
    out.sizes.push_back(out.bytes.size() - before);
  }
  ok = ok && !failed;
  // The directory of this scratch file is never written.
  file.discard = true;
  TIFFCleanup(tiff);
  if (!ok) return false;
  // Strip k was appended at offsets[k]; pack them after one another.
  std::uint64_t packed = 0;
  for (unsigned k = 0; k < strips; ++k) {
    std::memmove(out.bytes.data() + packed, out.bytes.data() + offsets[k], out.sizes[k]);
    packed += out.sizes[k];
  }
  out.bytes.resize(packed);
  return true;
}

TiffStripFile::~TiffStripFile() {
  // A file given up: its directory is not written.
  if (tiff_ != nullptr) {
    sink_->discard = true;
    TIFFCleanup(tiff_);
  }
  delete sink_;
}

bool TiffStripFile::Open(int fd, const TiffPicture& picture, bool bigTiff) {
  sink_ = new (std::nothrow) Sink;
  if (sink_ == nullptr) return false;
  sink_->fd = fd;
  try {
    sink_->buffer.resize(kSinkBufferBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  tiff_ = OpenSinkHandle(bigTiff ? "w8" : "w", *sink_);
  return tiff_ != nullptr &&
         SetPictureTags(tiff_, picture, picture.height, 0) && !sink_->failed;
}

bool TiffStripFile::AppendStrips(const CompressedStrips& strips) {
  std::uint64_t at = 0;
  for (const std::uint64_t size : strips.sizes) {
    if (TIFFWriteRawStrip(tiff_, nextStrip_++,
                          const_cast<BYTE*>(strips.bytes.data()) + at,
                          static_cast<tmsize_t>(size)) < 0)
      return false;
    at += size;
  }
  return !sink_->failed;
}

bool TiffStripFile::SwitchToBigTiff(const TiffPicture& picture) {
  // The byte counts of the strips written so far, before the classic
  // handle goes.
  std::vector<std::uint64_t> sizes;
  uint64_t* counts = nullptr;
  try {
    // Before its first strip, libtiff has no strip arrays to give.
    if (nextStrip_ > 0) {
      if (TIFFGetField(tiff_, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1) return false;
      sizes.assign(counts, counts + nextStrip_);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!sink_->Flush()) return false;
  sink_->discard = true;  // no classic directory
  TIFFCleanup(tiff_);
  tiff_ = nullptr;
  sink_->discard = false;

  // The strips sit right after the classic 8-byte header; a BigTIFF header
  // has 16 bytes. Move them up by 8, from the end down, through the buffer.
  const std::uint64_t data = sink_->Size() - 8;
  std::uint64_t left = data;
  while (left > 0) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, sink_->buffer.size()));
    left -= chunk;
    const ssize_t n = pread(sink_->fd, sink_->buffer.data(), chunk,
                            static_cast<off_t>(8 + left));
    if (n != static_cast<ssize_t>(chunk) ||
        !WriteAll(sink_->fd, sink_->buffer.data(), chunk, 16 + left)) {
      sink_->failed = sink_->writeFailed = true;
      return false;
    }
  }

  // A BigTIFF handle from the start, to which the strips on disk are
  // appended once more: libtiff records their offsets and byte counts, and
  // the sink lets their bytes stand.
  sink_->position = sink_->start = sink_->fileSize = 0;
  sink_->keptFrom = 16;
  sink_->keptTo = 16 + data;
  tiff_ = OpenSinkHandle("w8", *sink_);
  if (tiff_ == nullptr || !SetPictureTags(tiff_, picture, picture.height, 0))
    return false;
  // libtiff only hands these bytes to the sink, which does not look at them.
  std::uint64_t largest = 1;
  for (const std::uint64_t size : sizes) largest = std::max(largest, size);
  std::vector<BYTE> unused;
  try {
    unused.resize(static_cast<std::size_t>(largest));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (unsigned k = 0; k < sizes.size(); ++k) {
    if (TIFFWriteRawStrip(tiff_, k, unused.data(), static_cast<tmsize_t>(sizes[k])) < 0)
      return false;
  }
  const bool replayed = sink_->Size() == 16 + data && !sink_->failed;
  sink_->keptFrom = sink_->keptTo = 0;
  return replayed;
}

std::uint64_t TiffStripFile::Size() const { return sink_->Size(); }

bool TiffStripFile::WriteFailed() const {
  return sink_ != nullptr && sink_->writeFailed;
}

bool TiffStripFile::Finish() {
  const bool flushed = TIFFFlush(tiff_) == 1;
  sink_->discard = true;  // all written: TIFFCleanup has nothing to add
  TIFFCleanup(tiff_);
  tiff_ = nullptr;
  sink_->discard = false;
  return flushed && sink_->Flush();
}

bool FitsClassicTiff(std::uint64_t dataBytes, unsigned stripCount,
                     std::uint64_t limit) {
  // Header, strip data, then the directory: at most 24 entries, the offsets
  // and byte counts (4 bytes each per strip), a colormap and the small
  // arrays, with room to spare.
  const std::uint64_t directory = 2 + 24 * 12 + 4 + 8ull * stripCount + 2048;
  return 8 + dataBytes + directory <= limit;
}

bool CheckTiffComplete(int fd, const TiffPicture& picture, std::string& why) {
  Sink sink;
  sink.fd = fd;
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    why = "cannot find the file's size";
    return false;
  }
  sink.fileSize = static_cast<std::uint64_t>(end);
  TIFF* tiff = OpenSinkHandle("rm", sink);
  if (tiff == nullptr) {
    why = "the file does not open as TIFF";
    return false;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  const tstrile_t strips = TIFFNumberOfStrips(tiff);
  bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 &&
            width == picture.width && height == picture.height &&
            strips == PlanStrips(picture).stripCount &&
            TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
            TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
  if (!ok) why = "the directory does not describe the picture";
  for (tstrile_t k = 0; ok && k < strips; ++k) {
    if (counts[k] == 0 || offsets[k] < 8 || offsets[k] > sink.fileSize ||
        counts[k] > sink.fileSize - offsets[k]) {
      why = "strip " + std::to_string(k) + " is missing or outside the file";
      ok = false;
    }
  }
  TIFFClose(tiff);
  if (ok && sink.failed) {
    why = "libtiff reported an error reading it back";
    ok = false;
  }
  return ok;
}
