// The output file: tags set once, raw strips appended in order, the switch
// to BigTIFF in place, and the directory at the end.
#include "tiff/strip_file.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "tiff/internal/file_sink.h"
#include "tiff/internal/picture_tags.h"

TiffStripFile::~TiffStripFile() {
  // A file given up: its directory is not written.
  if (tiff_ != nullptr) DropTiffHandle(tiff_, sink_->discard);
  delete sink_;
}

bool TiffStripFile::Open(int fd, const TiffTarget& target,
                         std::uint64_t classicLimit) {
  target_ = target;
  classicLimit_ = classicLimit;
  sink_ = new (std::nothrow) FileSink;
  if (sink_ == nullptr) return false;
  sink_->fd = fd;
  sink_->name = target.name;
  sink_->report.messages = target.messages;
  try {
    sink_->buffer.resize(kSinkBufferBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  tiff_ = OpenSinkHandle(target_.name, "w", *sink_);
  return tiff_ != nullptr &&
         SetPictureTags(tiff_, target_.picture,
                        HandleRows{target_.picture.height, 0}) &&
         !sink_->report.failed;
}

bool TiffStripFile::AppendStrips(const CompressedStrips& strips) {
  stripBytes_ += strips.bytes.size();
  if (!bigTiff_ &&
      !FitsClassicTiff(stripBytes_, target_.layout.stripCount, classicLimit_)) {
    if (!SwitchToBigTiff()) return false;
    bigTiff_ = true;
  }
  std::uint64_t at = 0;
  for (const std::uint64_t size : strips.sizes) {
    if (TIFFWriteRawStrip(tiff_, nextStrip_++,
                          const_cast<BYTE*>(strips.bytes.data()) + at,
                          static_cast<tmsize_t>(size)) < 0)
      return false;
    at += size;
  }
  return !sink_->report.failed;
}

bool TiffStripFile::SwitchToBigTiff() {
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
  DropTiffHandle(tiff_, sink_->discard);  // no classic directory
  tiff_ = nullptr;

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
      sink_->Fail(n < 0 || n == static_cast<ssize_t>(chunk) ? errno : EIO);
      return false;
    }
  }

  // A BigTIFF handle from the start, to which the strips on disk are
  // appended once more: libtiff records their offsets and byte counts, and
  // the sink lets their bytes stand.
  sink_->position = sink_->start = sink_->fileSize = 0;
  sink_->keptFrom = 16;
  sink_->keptTo = 16 + data;
  tiff_ = OpenSinkHandle(target_.name, "w8", *sink_);
  if (tiff_ == nullptr ||
      !SetPictureTags(tiff_, target_.picture, HandleRows{target_.picture.height, 0}))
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
  const bool replayed = sink_->Size() == 16 + data && !sink_->report.failed;
  sink_->keptFrom = sink_->keptTo = 0;
  return replayed;
}

bool TiffStripFile::WriteFailed() const {
  return sink_ != nullptr && sink_->writeFailed;
}

bool TiffStripFile::Finish() {
  const bool flushed = TIFFFlush(tiff_) == 1;
  DropTiffHandle(tiff_, sink_->discard);  // all written: nothing to add
  tiff_ = nullptr;
  return flushed && sink_->Flush();
}
