// The output file under a libtiff handle: a descriptor written through a
// buffer, with a range of bytes already on disk that libtiff may write
// again without their being written (the strips a BigTIFF takes over).
#ifndef ZELVAN_TIFF_INTERNAL_FILE_SINK_H_
#define ZELVAN_TIFF_INTERNAL_FILE_SINK_H_

#include <FreeImage.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "thread/own_stack_thread.h"
#include "tiff/internal/handle.h"

// Writes go through a buffer: libtiff appends strips with one small write
// each, and a system call per 8 KiB strip would cost more than the rest of
// the writer. The buffer holds the bytes at [start, start + used).
constexpr std::size_t kSinkBufferBytes = 1 << 20;

// Writes a sink's full buffers on a thread of its own, one at a time, in
// the order they are handed over, so that the thread appending strips goes
// back to compressing while the kernel copies the last megabyte into its
// page cache. The buffer being written and the one being filled swap at
// each hand-over; a hand-over waits only while the writer is still busy
// with the one before. The writer allocates nothing (both buffers exist
// before it starts), so that it leaves no allocator arena behind, and it
// only writes: what goes wrong there is kept for the sink to report.
class SinkWriter {
 public:
  SinkWriter() = default;
  SinkWriter(const SinkWriter&) = delete;
  SinkWriter& operator=(const SinkWriter&) = delete;
  // Lets the write under way finish, then stops the thread.
  ~SinkWriter();

  // Makes the second buffer of `bufferBytes` and starts the thread writing
  // into `fd`; false, with nothing started, when memory is short for either.
  bool Start(int fd, std::size_t bufferBytes);
  // Hands bytes [0, used) of `buffer`, which belong at `offset`, to the
  // writer and gives `buffer` the writer's idle buffer in exchange, first
  // waiting for the writer to be idle. Returns the errno of a write that
  // failed since the last call that returned one, or 0.
  int Hand(std::vector<BYTE>& buffer, std::size_t used, std::uint64_t offset);
  // Waits until everything handed over is written; returns as Hand does.
  int Settle();
  // Whether a write has failed and not been returned yet (a quick look,
  // without waiting).
  bool HasFailed() const { return failed_.load(std::memory_order_acquire); }

 private:
  void Run();
  int WaitIdle(std::unique_lock<std::mutex>& lock);

  int fd_ = -1;
  std::vector<BYTE> spare_;  // written, or waiting to be filled
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;
  bool pending_ = false;  // spare_ holds bytes not yet written
  bool stop_ = false;
  int error_ = 0;
  std::atomic<bool> failed_{false};
  std::unique_ptr<OwnStackThread> thread_;
};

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
  // When set, full buffers are written on the writer's thread.
  std::unique_ptr<SinkWriter> writer;

  std::uint64_t Size() const;
  // Writes the buffered bytes, and waits for the writer's; false once
  // anything has failed.
  bool Flush();
  // Writes the buffered bytes, on the writer's thread when there is one,
  // without waiting for them; false once anything has failed.
  bool FlushBehind();
  // Reports a write that failed on the writer's thread, if one has.
  void TakeWriterFailure();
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
