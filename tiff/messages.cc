// The lines about a file: printed at once, or held for an attempt that may
// be made again.
#include <cstring>

#include "tiff/strip_file.h"

// The lock spans the whole call, so a line is held or printed in one piece even when several
// threads speak.
void FileMessages::Say(const char* line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holding_) {
    const std::size_t length = std::strlen(line);
    // A line is kept whole or only counted, never cut. With 8190 bytes held, a line of one
    // character and its newline just fit; one of two characters is lost, though a shorter one may
    // still fit later.
    if (heldBytes_ + length + 1 > sizeof(held_)) {
      ++heldLost_;
      return;
    }
    std::memcpy(held_ + heldBytes_, line, length);
    held_[heldBytes_ + length] = '\n';
    heldBytes_ += length + 1;
    return;
  }
  EraseTransientLocked();
  std::fprintf(out_, "%s\n", line);
  std::fflush(out_);
}

void FileMessages::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

std::size_t FileMessages::HeldBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return heldBytes_;
}

// Lines before the mark are forgotten unprinted, while the count of lost lines is printed whatever
// the mark. With nothing to print, the transient line stays on screen.
void FileMessages::Release(std::size_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mark < heldBytes_ || heldLost_ > 0) EraseTransientLocked();
  if (mark < heldBytes_) std::fwrite(held_ + mark, 1, heldBytes_ - mark, out_);
  if (heldLost_ > 0)
    std::fprintf(out_, "zelvan: %u more such lines.\n", heldLost_);
  std::fflush(out_);
  holding_ = false;
  heldBytes_ = 0;
  heldLost_ = 0;
}

void FileMessages::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  heldBytes_ = 0;
  heldLost_ = 0;
}

// Goes out even while other lines are held. It has no newline, so the cursor stays on its line and
// a later erase can clear it.
void FileMessages::ShowTransient(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(out_, "\r%s", text);
  std::fflush(out_);
  transientShown_ = true;
}

void FileMessages::EraseTransient() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseTransientLocked();
}

// The caller must already hold mutex_, which is not recursive: locking it again here would hang or
// worse.
void FileMessages::EraseTransientLocked() {
  if (!transientShown_) return;
  // Back to the start of the line, and erase it.
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  transientShown_ = false;
}

void SayFileMessage(FileMessages* messages, const char* line) {
  if (messages != nullptr) {
    messages->Say(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

void FormatTiffMessageLine(const char* module, const char* message, char* line,
                           std::size_t size) {
  const std::size_t length = std::strlen(message);
  // The length test keeps an empty message from being read before its start.
  const bool stopped = length > 0 && message[length - 1] == '.';
  std::snprintf(line, size, "%s%s%s%s", module != nullptr ? module : "",
                module != nullptr ? ": " : "", message, stopped ? "" : ".");
}
