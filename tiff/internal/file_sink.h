// The output file under a libtiff handle: a descriptor written through a
// buffer, with a range of bytes already on disk that libtiff may write
// again without their being written (the strips a BigTIFF takes over).
#ifndef ZELVAN_TIFF_INTERNAL_FILE_SINK_H_
#define ZELVAN_TIFF_INTERNAL_FILE_SINK_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tiff/internal/handle.h"

// Writes go through a buffer: libtiff appends strips with one small write
// each, and a system call per 8 KiB strip would cost more than the rest of
// the writer. The buffer holds the bytes at [start, start + used).
constexpr std::size_t kSinkBufferBytes = 1 << 20;

struct FileSink {
  int fd = -1;
  const char* name = "";  // the file's name in messages
  TiffReport report;      // report.failed: any error, libtiff's or a write's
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
  bool discard = false;  // while set, writes are taken and dropped

  std::uint64_t Size() const;
  // Writes the buffered bytes; false once anything has failed.
  bool Flush();
  // A write or read of the file failed with `error` (an errno value): says
  // so, with the system's reason, once, and marks the sink failed.
  void Fail(int error, const char* doing = "write");
};

// Writes all `size` bytes at `data` to `fd` at `offset`. On failure errno
// says why (ENOSPC for a write that wrote nothing).
bool WriteAll(int fd, const BYTE* data, std::size_t size, std::uint64_t offset);

// A handle called `name` in libtiff's `mode` on the file under `sink`; its
// errors mark the sink failed.
TIFF* OpenSinkHandle(const char* name, const char* mode, FileSink& sink);

#endif  // ZELVAN_TIFF_INTERNAL_FILE_SINK_H_
