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
  // A write that failed behind is reported at the first write after it.
  if (sink.writer != nullptr && sink.writer->HasFailed()) {
    sink.TakeWriterFailure();
    return -1;
  }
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
  if (count > sink.buffer.size()) {
    if (!sink.Flush()) return -1;
    if (!WriteAll(sink.fd, bytes, count, sink.position)) {
      sink.Fail(errno);
      return -1;
    }
    sink.position += count;
    sink.fileSize = std::max(sink.fileSize, sink.position);
    sink.start = sink.position;
    return size;
  }
  if (!appends || sink.used + count > sink.buffer.size()) {
    // The writer writes what it is handed in order, so a write elsewhere
    // in the file still lands after the bytes before it.
    if (!sink.FlushBehind()) return -1;
    sink.start = sink.position;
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

namespace {

// Writes `size` bytes at `data` to `fd` at `offset`, and starts writing
// them to the disk; errno says why when it returns false.
bool WriteOut(int fd, const BYTE* data, std::size_t size, std::uint64_t offset) {
  if (!WriteAll(fd, data, size, offset)) return false;
#ifdef SYNC_FILE_RANGE_WRITE
  // Start writing these bytes to the disk now, so that the fsync at the
  // end of the save has little left to wait for. Only a hint: a failure
  // here shows again, and is checked, in that fsync.
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                  SYNC_FILE_RANGE_WRITE);
#endif
  return true;
}

// The writer's thread only sleeps, writes and signals.
constexpr std::size_t kWriterStackBytes = std::size_t{256} << 10;

}  // namespace

SinkWriter::~SinkWriter() {
  if (thread_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.reset();  // joined once the write under way is done
}

bool SinkWriter::Start(int fd, std::size_t bufferBytes) {
  fd_ = fd;
  try {
    spare_.resize(bufferBytes);
    std::unique_ptr<OwnStackThread> thread =
        std::make_unique<OwnStackThread>(kWriterStackBytes, [this] { Run(); });
    if (!thread->Started()) return false;
    thread_ = std::move(thread);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void SinkWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stop_; });
    if (!pending_) return;
    const std::size_t size = size_;
    const std::uint64_t offset = offset_;
    lock.unlock();
    const int error = WriteOut(fd_, spare_.data(), size, offset) ? 0 : errno;
    lock.lock();
    if (error != 0 && error_ == 0) {
      error_ = error;
      failed_.store(true, std::memory_order_release);
    }
    pending_ = false;
    changed_.notify_all();
  }
}

int SinkWriter::WaitIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !pending_; });
  const int error = error_;
  error_ = 0;
  failed_.store(false, std::memory_order_relaxed);
  return error;
}

int SinkWriter::Hand(std::vector<BYTE>& buffer, std::size_t used,
                     std::uint64_t offset) {
  int error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    error = WaitIdle(lock);
    spare_.swap(buffer);
    size_ = used;
    offset_ = offset;
    pending_ = true;
  }
  changed_.notify_all();
  return error;
}

int SinkWriter::Settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitIdle(lock);
}

bool FileSink::FlushBehind() {
  if (writer == nullptr) return Flush();
  if (used > 0) {
    const int error = writer->Hand(buffer, used, start);
    if (error != 0) Fail(error);
    fileSize = std::max(fileSize, start + used);
    used = 0;
  }
  return !report.failed;
}

bool FileSink::Flush() {
  if (writer != nullptr) {
    FlushBehind();
    TakeWriterFailure();
    return !report.failed;
  }
  if (used > 0) {
    if (!WriteOut(fd, buffer.data(), used, start)) Fail(errno);
    fileSize = std::max(fileSize, start + used);
    used = 0;
  }
  return !report.failed;
}

void FileSink::TakeWriterFailure() {
  if (writer == nullptr) return;
  const int error = writer->Settle();
  if (error != 0) Fail(error);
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
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

TIFF* OpenSinkHandle(const char* name, const char* mode, FileSink& sink) {
  const TiffClientIo io = {&sink,    ReadSink,     WriteSink,
                           SeekSink, CloseNothing, SizeOfSink};
  return OpenTiffHandle(name, mode, io, &sink.report);
}
