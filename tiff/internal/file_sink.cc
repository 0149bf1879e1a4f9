/*
 * Gives libtiff a file through callbacks that share one FileSink, passed as the handle. Appended
 * writes gather in the buffer and reach the descriptor through Flush and WriteAll, at explicit
 * offsets, so the descriptor's own file position plays no part. The first failure is reported
 * through Fail and stays set in the report, which makes later flushes return false.
 */
#include "tiff/internal/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tiff/strip_file.h"

namespace {

tmsize_t ReadSink(thandle_t handle, void* data, tmsize_t size) {
  FileSink& sink = *static_cast<FileSink*>(handle);
  // pread sees only the file, so buffered bytes must go out first.
  if (!sink.Flush()) return -1;
  const ssize_t n = pread(sink.fd, data, static_cast<std::size_t>(size),
                          static_cast<off_t>(sink.position));
  if (n < 0) {
    sink.Fail(errno, "read back");
    return -1;
  }
  sink.position += static_cast<std::uint64_t>(n);
  return n;
}

tmsize_t WriteSink(thandle_t handle, void* data, tmsize_t size) {
  FileSink& sink = *static_cast<FileSink*>(handle);
  if (sink.discard) return size;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  const std::size_t count = static_cast<std::size_t>(size);
  // Only a write wholly inside the range is skipped: with [16, 100) kept, 20 bytes at 90 end at
  // 110 and are written in full.
  if (sink.position >= sink.keptFrom && sink.position + count <= sink.keptTo) {
    if (!sink.Flush()) return -1;
    sink.position += count;
    sink.fileSize = std::max(sink.fileSize, sink.position);
    sink.start = sink.position;
    return size;
  }
  // A seek leaves the buffer alone; the gap shows here, at the next write.
  const bool appends = sink.position == sink.start + sink.used;
  if (!appends || sink.used + count > sink.buffer.size()) {
    if (!sink.Flush()) return -1;
    sink.start = sink.position;
  }
  // The flush above has run by now, since such a count can never fit, so writing directly keeps
  // the order.
  if (count > sink.buffer.size()) {
    if (!WriteAll(sink.fd, bytes, count, sink.position)) {
      sink.Fail(errno);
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
  FileSink& sink = *static_cast<FileSink*>(handle);
  return SeekWithin(sink.position, sink.Size(), offset, whence);
}

toff_t SizeOfSink(thandle_t handle) {
  return static_cast<FileSink*>(handle)->Size();
}

}  // namespace

std::uint64_t FileSink::Size() const { return std::max(fileSize, start + used); }

bool FileSink::Flush() {
  if (used > 0) {
    // Even after a failure the buffer is emptied and its bytes counted, so they are not tried
    // again.
    if (!WriteAll(fd, buffer.data(), used, start)) Fail(errno);
    fileSize = std::max(fileSize, start + used);
#ifdef SYNC_FILE_RANGE_WRITE
    // Start writing these bytes to the disk now, so that the fsync at the
    // end of the save has little left to wait for. Only a hint: a failure
    // here shows again, and is checked, in that fsync.
    sync_file_range(fd, static_cast<off_t>(start), static_cast<off_t>(used),
                    SYNC_FILE_RANGE_WRITE);
#endif
    used = 0;
  }
  return !report.failed;
}

void FileSink::Fail(int error, const char* doing) {
  report.failed = writeFailed = true;
  if (report.reasonSaid) return;
  report.reasonSaid = true;
  char line[512];
  std::snprintf(line, sizeof(line), "zelvan: cannot %s %s: %s.", doing, name,
                std::strerror(error));
  SayFileMessage(report.messages, line);
}

bool WriteAll(int fd, const BYTE* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // A short write goes on where it stopped: 60 of 100 bytes at 4096 leave 40 for 4156.
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

TIFF* OpenSinkHandle(const char* name, const char* mode, FileSink& sink) {
  // libtiff keeps the sink's address, so the sink must outlive the handle and stay in place.
  // Closing the handle neither flushes the buffer nor closes the descriptor; both are left to the
  // caller.
  const TiffClientIo io = {&sink,    ReadSink,     WriteSink,
                           SeekSink, CloseNothing, SizeOfSink};
  return OpenTiffHandle(name, mode, io, &sink.report);
}
